#include "services/server_log_follower.hpp"

#include "core/detached.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/server_process_backend.hpp"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <utility>

namespace sopora {

namespace {

// Under the supervisor's name: to whoever reads the log, following is one of its steps.
const QString kTag = QStringLiteral("ServerProcessService");

}  // namespace

ServerLogFollower::ServerLogFollower(keystal::LoggerService& logger, QString logFilePath,
                                     platform::ServerProcessBackend& backend, StillRunning stillRunning)
    : _logger(logger), _logFilePath(std::move(logFilePath)), _backend(backend), _stillRunning(std::move(stillRunning)) {
    connect(&_timer, &QTimer::timeout, this, [this] { startDetached(_tick()); });
}

void ServerLogFollower::start(std::chrono::milliseconds interval) {
    stop();
    _logger.log(QStringLiteral("📄 Looking for log file at: ") + _logFilePath, kTag, keystal::LogLevel::info);
    if (_logFilePath.isEmpty() || !QFileInfo(_logFilePath).isFile()) {
        // Polled all the same: the poll also notices the server's end, and reads a file that appears later.
        _logger.log(QStringLiteral("⚠️ Log file not found: ") + _logFilePath, kTag, keystal::LogLevel::warning);
    } else {
        _logger.log(QStringLiteral("📄 Started monitoring log file"), kTag, keystal::LogLevel::info);
    }
    _position = 0;
    _historyPending = true;
    _timer.start(interval);
    // The history at once, so that what follows is told apart from it as early as possible.
    startDetached(_tick());
}

void ServerLogFollower::stop() {
    pause();
    _position = 0;
    _historyPending = false;
}

void ServerLogFollower::pause() {
    _timer.stop();
    ++_generation;
}

void ServerLogFollower::clear() {
    _position = 0;
    ++_generation;
    if (_logFilePath.isEmpty() || !QFileInfo(_logFilePath).isFile()) {
        return;
    }
    // A failure leaves the file as it was.
    QFile file(_logFilePath);
    file.resize(0);
}

QCoro::Task<void> ServerLogFollower::_tick() {
    // A tick that comes while the previous one still runs is skipped: both would pass on the same lines.
    if (_tickInFlight) {
        co_return;
    }
    _tickInFlight = true;
    const QPointer self(this);
    const std::uint64_t generation = _generation;
    const auto current = [&] { return generation == _generation; };
    // A server that wrote since the last tick is running: only a quiet one is looked up in the process table (on
    // Windows that starts tasklist), and one that is gone has its last lines read before its end is shown.
    bool wrote = false;
    if (current()) {
        wrote = co_await _readNewText();
        ensureAlive(self);
    }
    std::optional<bool> running = true;
    if (current() && !wrote) {
        running = co_await _stillRunning();
        ensureAlive(self);
        if (current() && running == false) {
            co_await _readNewText();
            ensureAlive(self);
        }
    }
    _tickInFlight = false;
    if (current() && running == false) {
        emit serverGone();
    }
}

QCoro::Task<bool> ServerLogFollower::_readNewText() {
    if (_logFilePath.isEmpty() || !QFileInfo(_logFilePath).isFile()) {
        co_return false;
    }
    const QPointer self(this);
    const std::uint64_t generation = _generation;
    std::optional<platform::ServerProcessBackend::LogRead> read;
    QString failure;
    try {
        read = co_await _backend.readLogFrom(_logFilePath, _position);
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    ensureAlive(self);
    if (!failure.isNull()) {
        _logger.log(QStringLiteral("⚠️ Error reading log file: ") + failure, kTag, keystal::LogLevel::warning);
        co_return false;
    }
    // Stopped, restarted or cleared meanwhile: this read belongs to the time before.
    if (!read || generation != _generation) {
        co_return false;
    }
    // The first read after following began holds what the file had then: earlier runs and this one's past.
    const bool live = !std::exchange(_historyPending, false);
    _position = read->position;
    if (read->text.trimmed().isEmpty()) {
        co_return false;
    }
    emit textRead(read->text, live);
    co_return true;
}

}  // namespace sopora
