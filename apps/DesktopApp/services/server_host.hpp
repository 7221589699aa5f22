#pragma once
// What serves the phone behind TcpServerService: the embedded listener or the supervised standalone server. The
// service picks one when the operation mode is known and hands every operation to it; each host keeps what only it
// can see (the connections and their security in one, the standalone server's lines in the other).

#include "models/log_entry.hpp"
#include "models/server_status.hpp"

#include <QCoro/QCoroTask>
#include <QObject>

namespace sopora {

class ServerHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ServerHost() override = default;

    virtual QCoro::Task<void> init() = 0;
    // True when the server runs afterwards.
    virtual QCoro::Task<bool> startServer() = 0;
    virtual QCoro::Task<void> stopServer() = 0;
    // The port of the next start.
    virtual void setPort(int port) = 0;
    // The port set for the next start.
    virtual int port() const = 0;
    // The port the running server really serves, learned once per run; 0 while none runs.
    virtual int listeningPort() const = 0;
    virtual ServerStatus status() const = 0;
    virtual void clearLogs() = 0;
    // Ends what this host does for the desktop; publishes nothing afterwards.
    virtual QCoro::Task<void> dispose() = 0;

signals:
    // Every status change, also a repeated value.
    void statusStream(sopora::ServerStatus status);
    // Every line of the on-screen log.
    void logStream(const sopora::LogEntryPtr& entry);
};

}  // namespace sopora
