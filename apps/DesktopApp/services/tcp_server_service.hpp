#pragma once
// The desktop's single entry point for everything about the command server. When the operation mode is known it
// picks, once, what serves the phone: in embedded mode the embedded server, in standalone mode the standalone
// server under supervision. Every operation goes to that host and its status and on-screen lines are passed on,
// so callers never look at the mode. Power requests always pass the trust check of SecurityService: there is no
// way to build this service without one.

#include "models/log_entry.hpp"
#include "models/operation_mode.hpp"
#include "models/server_status.hpp"
#include "services/supervised_server_host.hpp"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace keystal {
class LoggerService;
}

namespace sopora {

class AppModeService;
class PowerGate;
class SecurityService;
class ServerHost;
class ServerProcessService;

class TcpServerService : public QObject {
    Q_OBJECT

public:
    // `powerGate` stands between accepted power requests and CommandService (its lines join the on-screen log).
    // Throws std::invalid_argument when `standalone` cannot answer SettingsService.
    TcpServerService(keystal::LoggerService& logger, AppModeService& appModeService,
                     ServerProcessService& serverProcessService, SecurityService& security, PowerGate& powerGate,
                     StandaloneStartDependencies standalone);
    ~TcpServerService() override;

    QCoro::Task<void> init();
    // True when the server runs afterwards.
    QCoro::Task<bool> startServer();
    QCoro::Task<void> stopServer();
    // Takes effect at the next start; validated by SettingsService before it gets here.
    void setPort(int port);
    // The port the running server serves, else the port of the next start.
    int port() const;
    // The port the running server really serves; 0 while none runs. The one place this is read.
    int listeningPort() const;
    ServerStatus status() const;
    void clearLogs();
    // A line of the desktop's own (the MQTT link's) for the on-screen log, in either mode.
    void addLogLine(const QString& line);
    // Stops the embedded server or stops following the standalone one, then publishes nothing more.
    QCoro::Task<void> dispose();

signals:
    // Every status change, also a repeated value.
    void statusStream(sopora::ServerStatus status);
    // Every line of the on-screen log.
    void logStream(const sopora::LogEntryPtr& entry);

private:
    // The host, picked by the first call that acts (init in the product, after the mode was detected); the mode
    // is asked this once.
    ServerHost& _hostForAction();

    keystal::LoggerService& _logger;
    AppModeService& _appModeService;
    // In standalone mode the power gate serves the MQTT link alone, and its lines come here.
    PowerGate& _powerGate;
    std::function<std::unique_ptr<ServerHost>(bool standalone)> _makeHost;
    std::unique_ptr<ServerHost> _host;
    OperationMode _mode = OperationMode::embedded;
    bool _disposed = false;
};

}  // namespace sopora
