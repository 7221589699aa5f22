#include "services/server_process_service.hpp"

#include "core/detached.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "models/server_output.hpp"

#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <stdexcept>
#include <utility>

namespace sopora {

namespace {

const QString kTag = QStringLiteral("ServerProcessService");

// A killed server that still has not ended after this long is left to the operating system.
constexpr std::chrono::milliseconds kKillWait{2000};
constexpr std::chrono::milliseconds kEndPollInterval{20};

}  // namespace

ServerProcessService::ServerProcessService(keystal::LoggerService& logger, QString serverPath, QString logFilePath,
                                           platform::ServerProcessBackend& backend)
    : _logger(logger), _serverPath(std::move(serverPath)), _logFilePath(std::move(logFilePath)), _backend(backend) {
    connect(&_logFileTimer, &QTimer::timeout, this, [this] { startDetached(_followTick()); });
}

ServerProcessService::~ServerProcessService() {
    // A server this service started must outlive it, as it outlives the desktop app.
    platform::abandonChild(std::move(_process));
}

QCoro::Task<void> ServerProcessService::init() {
    co_await checkServerStatus();
    _logger.log(QStringLiteral("✅ ServerProcessService initialized"), kTag, keystal::LogLevel::success);
}

QCoro::Task<bool> ServerProcessService::checkServerStatus() {
    // A server this service started runs until its exit arrives, whatever the process table says.
    bool running = _process != nullptr;
    if (!running) {
        const QPointer self(this);
        running = co_await _isProcessRunning();
        ensureAlive(self);
    }
    if (_disposed) {
        co_return running;
    }
    if (running && _status != ServerStatus::running) {
        if (_process == nullptr) {
            _adopt(QStringLiteral("Server detected as running"),
                   QStringLiteral("🔍 Server process detected as running"));
        } else {
            _setStatus(ServerStatus::running);
            _addLog(QStringLiteral("Server detected as running"));
            _logger.log(QStringLiteral("🔍 Server process detected as running"), kTag, keystal::LogLevel::info);
        }
    } else if (!running && _status == ServerStatus::running) {
        _markStopped(QStringLiteral("Server is not running"));
    }
    co_return running;
}

void ServerProcessService::_adopt(const QString& line, const QString& consoleLine) {
    _setStatus(ServerStatus::running);
    _addLog(line);
    _logger.log(consoleLine, kTag, keystal::LogLevel::info);
    // Until its own "Listening on port" line says otherwise, it serves the port it is configured for.
    _listeningPort = _port;
    _startLogFileMonitoring();
}

QCoro::Task<void> ServerProcessService::startServer() {
    if (_status == ServerStatus::running || _status == ServerStatus::starting) {
        _addLog(QStringLiteral("Server is already running"));
        co_return;
    }
    // Two servers are never started: one that runs, whoever started it, is adopted.
    const QPointer self(this);
    const bool running = co_await _isProcessRunning();
    ensureAlive(self);
    if (_disposed) {
        co_return;
    }
    if (running) {
        _adopt(QStringLiteral("Server already running externally"),
               QStringLiteral("🔍 Server already running externally"));
        co_return;
    }

    _stopLogFileMonitoring();
    _setStatus(ServerStatus::starting);
    _addLog(QStringLiteral("Starting server..."));
    _logger.log(QStringLiteral("🚀 Starting server on port %1...").arg(_port), kTag, keystal::LogLevel::info);

    if (!QFileInfo(_serverPath).isFile()) {
        _addLog(QStringLiteral("Server not found at: ") + _serverPath);
        _setStatus(ServerStatus::error);
        _logger.log(QStringLiteral("❌ Server not found at ") + _serverPath, kTag, keystal::LogLevel::error);
        co_return;
    }

    QString failure;
    try {
        // The server reads its port from its configuration file; the argument only says which one was meant.
        std::unique_ptr<platform::ChildProcess> child = platform::ProcessRunner::current().createChild(
            _serverPath, {QString::number(_port)}, QFileInfo(_serverPath).absolutePath());
        platform::ChildProcess* started = child.get();
        connect(started, &platform::ChildProcess::standardOutputReceived, this,
                &ServerProcessService::_onStandardOutput);
        connect(started, &platform::ChildProcess::standardErrorReceived, this, &ServerProcessService::_onStandardError);
        connect(started, &platform::ChildProcess::exited, this,
                [this, started](int exitCode) { _onExited(started, exitCode); });
        _stdoutLines.takeRest();
        _stderrLines.takeRest();
        _process = std::move(child);
        co_await started->start();
        ensureAlive(self);
        if (_disposed) {
            // Disposed while it was starting: it runs on without anyone listening, like any server left running.
            platform::abandonChild(std::move(_process));
            co_return;
        }
        _listeningPort = _port;
        _setStatus(ServerStatus::running);
        _addLog(QStringLiteral("Server started on port %1").arg(_port));
        _logger.log(QStringLiteral("✅ Server started (PID: %1)").arg(started->processId()), kTag,
                    keystal::LogLevel::success);
        co_return;
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _process.reset();
    _addLog(QStringLiteral("Error starting server: ") + failure);
    _setStatus(ServerStatus::error);
    _logger.log(QStringLiteral("❌ Error starting server: ") + failure, kTag, keystal::LogLevel::error);
}

QCoro::Task<void> ServerProcessService::stopServer() {
    const QPointer self(this);
    // An adopted server that refuses to stop is followed on from where its log was read.
    const bool wasFollowing = _isMonitoring();
    _pauseFollowing();
    bool running = _process != nullptr;
    if (!running) {
        running = co_await _isProcessRunning();
        ensureAlive(self);
    }
    if (_disposed) {
        co_return;
    }
    if (!running) {
        _markStopped(QStringLiteral("Server is not running"));
        co_return;
    }
    if (_listeningPort == 0) {
        // Found running without being followed: it serves the configured port until its own line says otherwise.
        _listeningPort = _port;
    }
    _setStatus(ServerStatus::stopping);
    _addLog(QStringLiteral("Stopping server..."));
    _logger.log(QStringLiteral("⏹️ Stopping server..."), kTag, keystal::LogLevel::info);

    platform::ChildProcess* ending = nullptr;
    bool ended = true;
    QString failure;
    try {
        if (_process != nullptr) {
            // Asked rather than killed, so it writes its stop line and ends with 0; kept until it has ended.
            ending = _process.get();
            _endingProcess = std::move(_process);
            if (ending->terminateAsks()) {
                ending->terminate();
            } else {
                // Windows cannot ask a console program to end: the server's own stop request does. It may end,
                // and its process object go, before the request's connection has closed.
                const QPointer<platform::ChildProcess> asked(ending);
                co_await _sendStopRequest(_listeningPort);
                ensureAlive(self);
                if (asked.isNull()) {
                    ending = nullptr;
                }
            }
        } else {
            // To the port it serves: after a port change the configured one is already the next server's.
            const bool delivered = co_await _sendStopRequest(_listeningPort);
            ensureAlive(self);
            // A start right after the stop (a port change) must not find the old server still there.
            ended = co_await _awaitAdoptedEnd(delivered);
            ensureAlive(self);
        }
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    if (_disposed) {
        co_return;
    }
    if (!failure.isNull()) {
        _logger.log(QStringLiteral("⚠️ Error stopping server: ") + failure, kTag, keystal::LogLevel::warning);
        _setStatus(ServerStatus::error);
        co_return;
    }
    if (!ended) {
        // Still serving: shown as it is, and followed on.
        const int port = _listeningPort;
        _setStatus(ServerStatus::running);
        _addLog(QStringLiteral("Server did not stop: it still serves port %1").arg(port));
        _logger.log(QStringLiteral("⚠️ Server did not stop within %1 ms; it still serves port %2")
                        .arg(_adoptedStopWait.count())
                        .arg(port),
                    kTag, keystal::LogLevel::warning);
        if (wasFollowing) {
            _logFileTimer.start(_logPollInterval);
        } else {
            // Not followed before: its log so far is history.
            _startLogFileMonitoring();
        }
        co_return;
    }
    _markStopped(QStringLiteral("Server stopped"));
    _logger.log(QStringLiteral("✅ Server stopped"), kTag, keystal::LogLevel::success);
    if (ending != nullptr) {
        co_await _awaitEnd(ending);
    }
}

QCoro::Task<bool> ServerProcessService::_awaitAdoptedEnd(bool requestDelivered) {
    const QPointer self(this);
    // A request that never went out cannot have ended it; one look says whether it is still there.
    const auto deadline =
        std::chrono::steady_clock::now() + (requestDelivered ? _adoptedStopWait : std::chrono::milliseconds(0));
    while (true) {
        const std::optional<bool> running = co_await _stillRunning();
        ensureAlive(self);
        if (running == false) {
            co_return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return false;
        }
        co_await QCoro::sleepFor(_adoptedEndPoll);
        ensureAlive(self);
    }
}

QCoro::Task<std::optional<bool>> ServerProcessService::_stillRunning() {
    QString failure;
    try {
        co_return co_await _backend.isServerRunning();
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    // Unknown this time; the next look decides.
    _logger.log(QStringLiteral("⚠️ Error checking process: ") + failure, kTag, keystal::LogLevel::warning);
    co_return std::nullopt;
}

QCoro::Task<void> ServerProcessService::_awaitEnd(platform::ChildProcess* child) {
    // Polled rather than awaited as a signal: the process object goes away as soon as it has ended, and a wait
    // tied to a deleted object would never come back.
    const QPointer self(this);
    const QPointer<platform::ChildProcess> ending(child);
    const auto stillEnding = [&] { return !ending.isNull() && _endingProcess.get() == ending.data(); };
    const auto waitWhileEnding = [&](std::chrono::milliseconds limit) -> QCoro::Task<void> {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (stillEnding() && std::chrono::steady_clock::now() < deadline) {
            co_await QCoro::sleepFor(kEndPollInterval);
            ensureAlive(self);
        }
    };
    co_await waitWhileEnding(_terminateGrace);
    if (!stillEnding()) {
        co_return;
    }
    _logger.log(QStringLiteral("⚠️ Server did not end within %1 ms, killing it").arg(_terminateGrace.count()), kTag,
                keystal::LogLevel::warning);
    child->kill();
    co_await waitWhileEnding(kKillWait);
}

void ServerProcessService::clearLogs() {
    _lastLogPosition = 0;
    ++_logGeneration;
    if (_logFilePath.isEmpty() || !QFileInfo(_logFilePath).isFile()) {
        return;
    }
    // Emptied in place: the server keeps appending to the same file. A failure leaves the file as it was.
    QFile file(_logFilePath);
    file.resize(0);
}

QCoro::Task<void> ServerProcessService::dispose() {
    // No stop here: the standalone server keeps serving the phone after the desktop has gone.
    _stopLogFileMonitoring();
    if (_process != nullptr) {
        _process->disconnect(this);
        platform::abandonChild(std::move(_process));
    }
    _disposed = true;
    disconnect(this, &ServerProcessService::statusStream, nullptr, nullptr);
    disconnect(this, &ServerProcessService::logStream, nullptr, nullptr);
    co_return;
}

QCoro::Task<bool> ServerProcessService::_isProcessRunning() {
    QString failure;
    try {
        co_return co_await _backend.isServerRunning();
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("⚠️ Error checking process: ") + failure, kTag, keystal::LogLevel::warning);
    co_return false;
}

void ServerProcessService::_startLogFileMonitoring() {
    _stopLogFileMonitoring();
    _logger.log(QStringLiteral("📄 Looking for log file at: ") + _logFilePath, kTag, keystal::LogLevel::info);
    if (_logFilePath.isEmpty() || !QFileInfo(_logFilePath).isFile()) {
        // Polled all the same: the poll also notices the server's end, and reads a file that appears later.
        _logger.log(QStringLiteral("⚠️ Log file not found: ") + _logFilePath, kTag, keystal::LogLevel::warning);
    } else {
        _logger.log(QStringLiteral("📄 Started monitoring log file"), kTag, keystal::LogLevel::info);
    }
    _lastLogPosition = 0;
    _historyPending = true;
    _logFileTimer.start(_logPollInterval);
    // The history at once, so that what follows is told apart from it as early as possible.
    startDetached(_followTick());
}

void ServerProcessService::_stopLogFileMonitoring() {
    _pauseFollowing();
    _lastLogPosition = 0;
    _historyPending = false;
}

void ServerProcessService::_pauseFollowing() {
    _logFileTimer.stop();
    ++_logGeneration;
}

QCoro::Task<void> ServerProcessService::_followTick() {
    // A tick that comes while the previous one still runs is skipped: both would pass on the same lines.
    if (_tickInFlight) {
        co_return;
    }
    _tickInFlight = true;
    const QPointer self(this);
    const std::uint64_t generation = _logGeneration;
    const auto following = [&] { return generation == _logGeneration && !_disposed && _process == nullptr; };
    // A server that wrote since the last tick is running: only a quiet one is looked up in the process table (on
    // Windows that starts tasklist), and one that is gone has its last lines read before its end is shown.
    bool wrote = false;
    if (following()) {
        wrote = co_await _readNewLogContent();
        ensureAlive(self);
    }
    std::optional<bool> running = true;
    if (following() && !wrote) {
        running = co_await _stillRunning();
        ensureAlive(self);
        if (following() && running == false) {
            co_await _readNewLogContent();
            ensureAlive(self);
        }
    }
    _tickInFlight = false;
    if (!following() || running != false) {
        co_return;
    }
    _markStopped(QStringLiteral("Server stopped: it is no longer running"));
    _logger.log(QStringLiteral("⏹️ Server is no longer running"), kTag, keystal::LogLevel::warning);
}

QCoro::Task<bool> ServerProcessService::_readNewLogContent() {
    if (_logFilePath.isEmpty() || !QFileInfo(_logFilePath).isFile()) {
        co_return false;
    }
    const QPointer self(this);
    const std::uint64_t generation = _logGeneration;
    std::optional<platform::ServerProcessBackend::LogRead> read;
    QString failure;
    try {
        read = co_await _backend.readLogFrom(_logFilePath, _lastLogPosition);
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    ensureAlive(self);
    if (!failure.isNull()) {
        _logger.log(QStringLiteral("⚠️ Error reading log file: ") + failure, kTag, keystal::LogLevel::warning);
        co_return false;
    }
    // Monitoring was stopped, restarted or cleared meanwhile: this read belongs to the time before.
    if (!read || _disposed || generation != _logGeneration) {
        co_return false;
    }
    // The first read after following began holds what the file had then: earlier runs and this one's past.
    const bool live = !std::exchange(_historyPending, false);
    _lastLogPosition = read->position;
    if (read->text.trimmed().isEmpty()) {
        co_return false;
    }
    _parseServerOutput(read->text, live);
    co_return true;
}

void ServerProcessService::_parseServerOutput(const QString& text, bool live) {
    const QStringList lines = nonBlankServerLines(text);
    _logger.log(QStringLiteral("📝 Parsing %1 lines").arg(lines.size()), kTag, keystal::LogLevel::info);
    static const QString listening = QString::fromLatin1(
        protocol::logline::kListeningOnPort.data(), static_cast<qsizetype>(protocol::logline::kListeningOnPort.size()));
    for (const QString& line : lines) {
        const QString message = serverLineMessage(line);
        if (message.isEmpty()) {
            continue;
        }
        // The last one in the file is the running server's: earlier runs come before it.
        if (message.startsWith(listening) && _status == ServerStatus::running) {
            bool isNumber = false;
            const int port = message.mid(listening.size()).toInt(&isNumber);
            if (isNumber && protocol::isValidPort(port)) {
                _listeningPort = port;
            }
        }
        _addLog(message);
        if (live && !_disposed) {
            emit liveServerLine(message);
        }
    }
}

QCoro::Task<bool> ServerProcessService::_sendStopRequest(int port) {
    QString failure;
    try {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
        // Bounded, so a port where nothing answers never holds the stop up.
        const bool connected = co_await qCoro(socket).waitForConnected(_stopConnectTimeout);
        if (!connected) {
            throw std::runtime_error(socket.error() == QAbstractSocket::UnknownSocketError
                                         ? "connection timed out"
                                         : socket.errorString().toStdString());
        }
        const QByteArray request(protocol::kStopRequest.data(), static_cast<qsizetype>(protocol::kStopRequest.size()));
        if (socket.write(request) != request.size()) {
            throw std::runtime_error(socket.errorString().toStdString());
        }
        socket.flush();
        co_await QCoro::sleepFor(_stopRequestLinger);
        socket.abort();
        co_return true;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("⚠️ Could not send stop command: ") + failure, kTag, keystal::LogLevel::warning);
    co_return false;
}

void ServerProcessService::_onStandardOutput(const QByteArray& chunk) {
    const QByteArray lines = _stdoutLines.take(chunk);
    if (!lines.isEmpty()) {
        _parseServerOutput(QString::fromUtf8(lines));
    }
}

void ServerProcessService::_onStandardError(const QByteArray& chunk) {
    const QByteArray lines = _stderrLines.take(chunk);
    for (const QByteArray& line : lines.split('\n')) {
        _errorLine(line);
    }
}

void ServerProcessService::_errorLine(const QByteArray& line) {
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty()) {
        return;
    }
    _addLog(text);
    _logger.log(QStringLiteral("⚠️ Server: ") + text, kTag, keystal::LogLevel::warning);
}

void ServerProcessService::_onExited(platform::ChildProcess* child, int exitCode) {
    // A server asked to stop has had its stop written down already; one that ended by itself has not.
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
        _parseServerOutput(QString::fromUtf8(rest));
    }
    _errorLine(_stderrLines.takeRest());
    // Its signal is still being delivered; it goes once that is over.
    ended.release()->deleteLater();

    const QString line = QStringLiteral("Server stopped (exit code: %1)").arg(exitCode);
    if (endedByItself) {
        _markStopped(line);
    } else {
        _setStatus(ServerStatus::stopped);
        _addLog(line);
    }
    _logger.log(QStringLiteral("⏹️ Server stopped (exit: %1)").arg(exitCode), kTag, keystal::LogLevel::warning);
}

void ServerProcessService::_addLog(const QString& text) {
    if (!_disposed) {
        emit logStream(LogEntry::create(text));
    }
}

void ServerProcessService::_markStopped(const QString& line) {
    _stopLogFileMonitoring();
    _listeningPort = 0;
    _setStatus(ServerStatus::stopped);
    _addLog(line);
}

void ServerProcessService::_setStatus(ServerStatus status) {
    _status = status;
    if (!_disposed) {
        emit statusStream(status);
    }
}

}  // namespace sopora
