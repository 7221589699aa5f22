/*
 * Serves scripted HTTP replies to a client in the same test program, driven by Qt's signals. Each
 * new connection gets its own buffer and read handler, while the reply, the counter and the
 * request lines are shared by all connections.
 */
#include "loopback_http_server.hpp"

#include <stdexcept>

namespace sopora::testing {

LoopbackHttpServer::LoopbackHttpServer() {
    // Port 0 lets the system pick a free port, which url() then reads back.
    if (!_server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::_onConnection);
}

QUrl LoopbackHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
}

void LoopbackHttpServer::_onConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        // A request may arrive in several pieces, so the buffer must live on between readyRead
        // signals.
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
            request->append(socket->readAll());
            // The blank line ends the headers; a request body is not waited for.
            if (!request->contains("\r\n\r\n")) {
                return;
            }
            ++_requests;
            _requestLines.append(request->left(request->indexOf("\r\n")));
            request->clear();
            if (_reply.silent) {
                _held.append(socket);
                return;
            }
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(_reply.status) + " Scripted\r\n";
            answer += "Content-Type: text/plain\r\nConnection: close\r\n";
            answer += "Content-Length: " + QByteArray::number(_reply.body.size()) + "\r\n";
            if (!_reply.location.isEmpty()) {
                answer += "Location: " + _reply.location + "\r\n";
            }
            answer += "\r\n" + _reply.body;
            socket->write(answer);
            // Qt sends what is still waiting to be written before it closes the connection.
            socket->disconnectFromHost();
        });
    }
}

}  // namespace sopora::testing
