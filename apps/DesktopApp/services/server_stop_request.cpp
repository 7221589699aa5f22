/*
 * Sends the stop request over a short-lived TCP connection and turns a failure on the way into a
 * logged warning and a false result, so the caller needs no handler for a refused or timed-out
 * connection. No reply is read: true means the bytes were handed to the socket and the linger has
 * passed, not that the server has ended.
 */
#include "services/server_stop_request.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <stdexcept>

namespace sopora {

QCoro::Task<bool> ServerStopRequest::send(int port, std::chrono::milliseconds connectTimeout,
                                          std::chrono::milliseconds linger) {
    // Taken before the first suspension: the logger outlives every service, this object need not.
    keystal::LoggerService& logger = _logger;
    QString failure;
    try {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
        const bool connected = co_await qCoro(socket).waitForConnected(connectTimeout);
        if (!connected) {
            // When the wait merely runs out, the socket still holds its initial
            // UnknownSocketError, whose text would say nothing useful; a refused connection brings
            // its own.
            throw std::runtime_error(socket.error() == QAbstractSocket::UnknownSocketError
                                         ? "connection timed out"
                                         : socket.errorString().toStdString());
        }
        const QByteArray request(protocol::kStopRequest.data(), static_cast<qsizetype>(protocol::kStopRequest.size()));
        if (socket.write(request) != request.size()) {
            throw std::runtime_error(socket.errorString().toStdString());
        }
        socket.flush();
        // Suspends instead of blocking, so the event loop can still send what flush() left in the
        // buffer.
        co_await QCoro::sleepFor(linger);
        socket.abort();
        co_return true;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    // Under the supervisor's name: to whoever reads the log, this is one of its steps.
    logger.log(QStringLiteral("⚠️ Could not send stop command: ") + failure, QStringLiteral("ServerProcessService"),
               keystal::LogLevel::warning);
    co_return false;
}

}  // namespace sopora
