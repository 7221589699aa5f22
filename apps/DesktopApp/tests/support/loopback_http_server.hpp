#pragma once
// A one-file web site on 127.0.0.1 for the update check's tests: it answers every request with the scripted
// reply, or holds the connection without a word, and counts what it received.

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace sopora::testing {

class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    struct Reply {
        int status = 200;
        QByteArray body{};
        QByteArray location{};  // sent as a Location header when not empty
        bool silent = false;    // accept the connection and never answer
    };

    LoopbackHttpServer();

    void setReply(Reply reply) { _reply = std::move(reply); }
    // "http://127.0.0.1:<port>" + path.
    QUrl url(const QString& path) const;
    int requests() const { return _requests; }
    // The first line of each request, "GET /latest_version.txt HTTP/1.1".
    const QList<QByteArray>& requestLines() const { return _requestLines; }

private:
    void _onConnection();

    QTcpServer _server;
    Reply _reply;
    int _requests = 0;
    QList<QByteArray> _requestLines;
    QList<QTcpSocket*> _held;
};

}  // namespace sopora::testing
