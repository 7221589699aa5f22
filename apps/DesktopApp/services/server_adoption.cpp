/*
 * Asks the backend whether a server runs and turns a failed check into a logged "unknown". Both
 * other methods build on that one check: serverRunning counts unknown as not running, while
 * awaitEnd counts it as not yet ended and looks again until its deadline.
 */
#include "services/server_adoption.hpp"

#include "core/detached.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/server_process_backend.hpp"

#include <QCoro/QCoroTimer>
#include <QPointer>

namespace sopora {

ServerAdoption::ServerAdoption(keystal::LoggerService& logger, platform::ServerProcessBackend& backend)
    : _logger(logger), _backend(backend) {}

QCoro::Task<bool> ServerAdoption::serverRunning() {
    const std::optional<bool> running = co_await stillRunning();
    co_return running.value_or(false);
}

QCoro::Task<std::optional<bool>> ServerAdoption::stillRunning() {
    // Taken before the co_await, so the logging below doesn't touch a member of an object that may
    // be gone by then.
    keystal::LoggerService& logger = _logger;
    QString failure;
    try {
        co_return co_await _backend.isServerRunning();
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    // Under the supervisor's name: to whoever reads the log, this is one of its steps.
    logger.log(QStringLiteral("⚠️ Error checking process: ") + failure, QStringLiteral("ServerProcessService"),
               keystal::LogLevel::warning);
    co_return std::nullopt;
}

QCoro::Task<bool> ServerAdoption::awaitEnd(bool requestDelivered, std::chrono::milliseconds wait,
                                           std::chrono::milliseconds poll) {
    const QPointer self(this);
    // An undelivered request puts the deadline at now: the loop looks once, then gives up.
    const auto deadline = std::chrono::steady_clock::now() + (requestDelivered ? wait : std::chrono::milliseconds(0));
    while (true) {
        const std::optional<bool> running = co_await stillRunning();
        ensureAlive(self);
        // An empty optional doesn't equal false, so a failed check never passes for an ended
        // server.
        if (running == false) {
            co_return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return false;
        }
        co_await QCoro::sleepFor(poll);
        ensureAlive(self);
    }
}

}  // namespace sopora
