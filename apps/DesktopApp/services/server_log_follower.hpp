#pragma once
// Follows the log file of a server this desktop did not start: polls it, passes on what was added, and, when a
// poll brings nothing, asks whether the server still runs, so that its end is noticed. Each start, stop and clear
// begins a new generation: a read that was under way when it happened leaves the position alone.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace keystal {
class LoggerService;
}

namespace sopora {

namespace platform {
class ServerProcessBackend;
}

class ServerLogFollower : public QObject {
    Q_OBJECT

public:
    // Whether the server still runs; nullopt when that cannot be told this time.
    using StillRunning = std::function<QCoro::Task<std::optional<bool>>()>;

    // `logFilePath` may be empty: a server that keeps no log is still polled for its end.
    ServerLogFollower(keystal::LoggerService& logger, QString logFilePath, platform::ServerProcessBackend& backend,
                      StillRunning stillRunning);

    // From the beginning of the file: what it holds now is history, passed on at once.
    void start(std::chrono::milliseconds interval);
    // Stops and forgets the read position.
    void stop();
    // Stops and keeps the read position, for a stop that may turn out refused; resume() goes on from there.
    void pause();
    void resume(std::chrono::milliseconds interval) { _timer.start(interval); }
    // Empties the log file in place (the server keeps appending to it) and reads it from its start.
    void clear();
    bool following() const { return _timer.isActive(); }
    // Where the next read begins.
    qint64 position() const { return _position; }

signals:
    // Text the server wrote; `live` when it wrote it after following began.
    void textRead(const QString& text, bool live);
    // A quiet poll found the server gone; its last lines have been passed on before.
    void serverGone();

private:
    // One poll: the new lines, then, when there were none, whether the server still runs.
    QCoro::Task<void> _tick();
    // Whether it brought new text.
    QCoro::Task<bool> _readNewText();

    keystal::LoggerService& _logger;
    const QString _logFilePath;
    platform::ServerProcessBackend& _backend;
    const StillRunning _stillRunning;
    QTimer _timer;
    qint64 _position = 0;
    std::uint64_t _generation = 0;
    bool _tickInFlight = false;
    // The next read returns what the file held when following began.
    bool _historyPending = false;
};

}  // namespace sopora
