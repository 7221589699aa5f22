#pragma once
// The standalone server as the desktop's server: every operation goes to the supervisor, after the server's
// configuration file has been written for a start, and a successful start registers the server for start at boot.
// The security settings reach the server through its configuration file, which it watches: a change is written
// there and never restarts the server, so a server started at boot keeps serving from boot. The phones the server
// reports in the lines it writes while followed are passed on as phones seen.

#include "services/server_host.hpp"
#include "sopora/protocol/neighbours.hpp"

#include <functional>

namespace keystal {
class LoggerService;
}

namespace sopora {

class AutoStartService;
class SecurityService;
class ServerProcessService;
class SettingsService;

// What a standalone start needs besides the supervisor. SettingsService is created after the server service, so
// it is reached when a start needs it; the function must answer it then.
struct StandaloneStartDependencies {
    AutoStartService& autoStart;
    std::function<SettingsService&()> settings;
};

class SupervisedServerHost : public ServerHost {
    Q_OBJECT

public:
    SupervisedServerHost(keystal::LoggerService& logger, ServerProcessService& supervisor,
                         StandaloneStartDependencies standalone, SecurityService& security);

    // Adopts a server that already runs.
    QCoro::Task<void> init() override;
    // Writes the configuration, starts the server (or adopts one that runs), registers the boot start.
    QCoro::Task<bool> startServer() override;
    QCoro::Task<void> stopServer() override;
    void setPort(int port) override;
    int port() const override;
    int listeningPort() const override;
    ServerStatus status() const override;
    // Empties the server's log file.
    void clearLogs() override;
    // Stops following the server; the server itself keeps running.
    QCoro::Task<void> dispose() override;

protected:
    // Where a phone's MAC is looked up; tests hand in a table of their own.
    protocol::NeighbourSource _neighbours = protocol::systemNeighbours;

private:
    SettingsService& _settings() const;
    // Writes the security settings into the server's configuration; the server applies them itself.
    QCoro::Task<void> _writeSecurity();
    void _notePhoneSeenInLine(const QString& line);

    keystal::LoggerService& _logger;
    ServerProcessService& _supervisor;
    StandaloneStartDependencies _standalone;
    SecurityService& _security;
    bool _disposed = false;
};

}  // namespace sopora
