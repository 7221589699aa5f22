#pragma once
// The process table's side of the supervisor: whether a server runs that this desktop did not start (at start-up,
// by a boot task, by hand), which the supervisor then takes over instead of starting a second one, and whether
// such a server, once asked to stop, has ended.

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <optional>

namespace keystal {
class LoggerService;
}

namespace sopora {

namespace platform {
class ServerProcessBackend;
}

class ServerAdoption : public QObject {
    Q_OBJECT

public:
    ServerAdoption(keystal::LoggerService& logger, platform::ServerProcessBackend& backend);

    // Whether the process table lists a server; false when it cannot be asked, which is logged.
    QCoro::Task<bool> serverRunning();
    // Whether it still lists one; nullopt when it cannot be asked this time, and the next look decides.
    QCoro::Task<std::optional<bool>> stillRunning();
    // Completes when a server asked to stop is gone (true) or `wait` has passed with it still there (false).
    // A request that never went out cannot have ended it: then one look decides.
    QCoro::Task<bool> awaitEnd(bool requestDelivered, std::chrono::milliseconds wait, std::chrono::milliseconds poll);

private:
    keystal::LoggerService& _logger;
    platform::ServerProcessBackend& _backend;
};

}  // namespace sopora
