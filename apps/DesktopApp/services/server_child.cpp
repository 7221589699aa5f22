#include "services/server_child.hpp"

#include "core/detached.hpp"
#include "keystal/services/logger_service.hpp"
#include "platform/process_runner.hpp"

#include <QCoro/QCoroTimer>

#include <utility>

namespace sopora {

namespace {

// A killed server that still has not ended after this long is left to the operating system.
constexpr std::chrono::milliseconds kKillWait{2000};
constexpr std::chrono::milliseconds kEndPollInterval{20};

}  // namespace

ServerChild::ServerChild(keystal::LoggerService& logger) : _logger(logger) {}

ServerChild::~ServerChild() {
    // A server this desktop started must outlive it.
    platform::abandonChild(std::move(_process));
}

QCoro::Task<qint64> ServerChild::start(QString program, QStringList arguments, QString workingDirectory) {
    const QPointer self(this);
    std::unique_ptr<platform::ChildProcess> child =
        platform::ProcessRunner::current().createChild(program, arguments, workingDirectory);
    platform::ChildProcess* started = child.get();
    connect(started, &platform::ChildProcess::standardOutputReceived, this, &ServerChild::_onStandardOutput);
    connect(started, &platform::ChildProcess::standardErrorReceived, this, &ServerChild::_onStandardError);
    connect(started, &platform::ChildProcess::exited, this,
            [this, started](int exitCode) { _onExited(started, exitCode); });
    _stdoutLines.takeRest();
    _stderrLines.takeRest();
    _process = std::move(child);
    try {
        co_await started->start();
    } catch (...) {
        if (!self.isNull() && _process.get() == started) {
            _process.reset();
        }
        throw;
    }
    ensureAlive(self);
    // Abandoned meanwhile, it still runs: its id is still its own.
    co_return started->processId();
}

ServerChild::Ending ServerChild::beginEnding() {
    Ending ending{.child = _process.get(), .askedBySignal = false};
    _endingProcess = std::move(_process);
    if (!ending.child.isNull() && ending.child->terminateAsks()) {
        ending.child->terminate();
        ending.askedBySignal = true;
    }
    return ending;
}

QCoro::Task<void> ServerChild::awaitEnd(QPointer<platform::ChildProcess> child, std::chrono::milliseconds grace) {
    // Polled rather than awaited as a signal: the process object goes away as soon as it has ended, and a wait
    // tied to a deleted object would never come back.
    const QPointer self(this);
    const auto stillEnding = [&] { return !child.isNull() && _endingProcess.get() == child.data(); };
    const auto waitWhileEnding = [&](std::chrono::milliseconds limit) -> QCoro::Task<void> {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (stillEnding() && std::chrono::steady_clock::now() < deadline) {
            co_await QCoro::sleepFor(kEndPollInterval);
            ensureAlive(self);
        }
    };
    co_await waitWhileEnding(grace);
    if (!stillEnding()) {
        co_return;
    }
    _logger.log(QStringLiteral("⚠️ Server did not end within %1 ms, killing it").arg(grace.count()),
                QStringLiteral("ServerProcessService"), keystal::LogLevel::warning);
    child->kill();
    co_await waitWhileEnding(kKillWait);
}

void ServerChild::abandon() {
    platform::abandonChild(std::move(_process));
}

void ServerChild::_onStandardOutput(const QByteArray& chunk) {
    const QByteArray lines = _stdoutLines.take(chunk);
    if (!lines.isEmpty()) {
        emit outputLines(QString::fromUtf8(lines));
    }
}

void ServerChild::_onStandardError(const QByteArray& chunk) {
    const QByteArray lines = _stderrLines.take(chunk);
    for (const QByteArray& line : lines.split('\n')) {
        _errorLine(line);
    }
}

void ServerChild::_errorLine(const QByteArray& line) {
    const QString text = QString::fromUtf8(line).trimmed();
    if (!text.isEmpty()) {
        emit errorLine(text);
    }
}

void ServerChild::_onExited(platform::ChildProcess* child, int exitCode) {
    const bool endedByItself = _process.get() == child;
    std::unique_ptr<platform::ChildProcess> ended;
    if (endedByItself) {
        ended = std::move(_process);
    } else if (_endingProcess.get() == child) {
        ended = std::move(_endingProcess);
    } else {
        return;
    }
    // The last line of each stream may have come without its line feed.
    if (const QByteArray rest = _stdoutLines.takeRest(); !rest.isEmpty()) {
        emit outputLines(QString::fromUtf8(rest));
    }
    _errorLine(_stderrLines.takeRest());
    // Its signal is still being delivered; it goes once that is over.
    ended.release()->deleteLater();
    emit exited(exitCode, endedByItself);
}

}  // namespace sopora
