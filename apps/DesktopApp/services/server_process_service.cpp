#include "services/server_process_service.hpp"

#include "core/detached.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "models/server_output.hpp"

#include <QFileInfo>
#include <QPointer>

#include <utility>

namespace sopora {

namespace {

const QString kTag = QStringLiteral("ServerProcessService");

}  // namespace

ServerProcessService::ServerProcessService(keystal::LoggerService& logger, QString serverPath, QString logFilePath,
                                           platform::ServerProcessBackend& backend)
    : _logger(logger),
      _serverPath(std::move(serverPath)),
      _logFilePath(std::move(logFilePath)),
      _adoption(logger, backend),
      _child(logger),
      _follower(logger, _logFilePath, backend, [this] { return _adoption.stillRunning(); }),
      _stopRequest(logger) {
    connect(&_child, &ServerChild::outputLines, this, [this](const QString& text) { _showServerText(text); });
    connect(&_child, &ServerChild::errorLine, this, &ServerProcessService::_showErrorLine);
    connect(&_child, &ServerChild::exited, this, &ServerProcessService::_onChildExited);
    connect(&_follower, &ServerLogFollower::textRead, this, &ServerProcessService::_showServerText);
    connect(&_follower, &ServerLogFollower::serverGone, this, &ServerProcessService::_onServerGone);
}

QCoro::Task<void> ServerProcessService::init() {
    co_await checkServerStatus();
    _logger.log(QStringLiteral("✅ ServerProcessService initialized"), kTag, keystal::LogLevel::success);
}

QCoro::Task<bool> ServerProcessService::checkServerStatus() {
    // A server this service started runs until its exit arrives, whatever the process table says.
    bool running = _child.running();
    if (!running) {
        const QPointer self(this);
        running = co_await _adoption.serverRunning();
        ensureAlive(self);
    }
    if (_disposed) {
        co_return running;
    }
    if (running && _status != ServerStatus::running) {
        if (!_child.running()) {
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
    _follower.start(_logPollInterval);
}

QCoro::Task<void> ServerProcessService::startServer() {
    if (_status == ServerStatus::running || _status == ServerStatus::starting) {
        _addLog(QStringLiteral("Server is already running"));
        co_return;
    }
    // Two servers are never started: one that runs, whoever started it, is adopted.
    const QPointer self(this);
    const bool running = co_await _adoption.serverRunning();
    ensureAlive(self);
    if (_disposed) {
        co_return;
    }
    if (running) {
        _adopt(QStringLiteral("Server already running externally"),
               QStringLiteral("🔍 Server already running externally"));
        co_return;
    }

    _follower.stop();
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
        const QStringList arguments{QString::number(_port)};
        const qint64 processId = co_await _child.start(_serverPath, arguments, QFileInfo(_serverPath).absolutePath());
        ensureAlive(self);
        if (_disposed) {
            // Disposed while it was starting: it runs on without anyone listening, like any server left running.
            _child.abandon();
            co_return;
        }
        _listeningPort = _port;
        _setStatus(ServerStatus::running);
        _addLog(QStringLiteral("Server started on port %1").arg(_port));
        _logger.log(QStringLiteral("✅ Server started (PID: %1)").arg(processId), kTag, keystal::LogLevel::success);
        co_return;
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _addLog(QStringLiteral("Error starting server: ") + failure);
    _setStatus(ServerStatus::error);
    _logger.log(QStringLiteral("❌ Error starting server: ") + failure, kTag, keystal::LogLevel::error);
}

QCoro::Task<void> ServerProcessService::stopServer() {
    const QPointer self(this);
    // An adopted server that refuses to stop is followed on from where its log was read.
    const bool wasFollowing = _follower.following();
    _follower.pause();
    bool running = _child.running();
    if (!running) {
        running = co_await _adoption.serverRunning();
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

    QPointer<platform::ChildProcess> ending;
    bool ended = true;
    QString failure;
    try {
        if (_child.running()) {
            const ServerChild::Ending asked = _child.beginEnding();
            ending = asked.child;
            if (!asked.askedBySignal) {
                // Windows cannot ask a console program to end: the server's own stop request does. It may end,
                // and its process object go, before the request's connection has closed.
                co_await _stopRequest.send(_listeningPort, _stopConnectTimeout, _stopRequestLinger);
                ensureAlive(self);
            }
        } else {
            // To the port it serves: after a port change the configured one is already the next server's.
            const bool delivered = co_await _stopRequest.send(_listeningPort, _stopConnectTimeout, _stopRequestLinger);
            ensureAlive(self);
            // A start right after the stop (a port change) must not find the old server still there.
            ended = co_await _adoption.awaitEnd(delivered, _adoptedStopWait, _adoptedEndPoll);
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
            _follower.resume(_logPollInterval);
        } else {
            // Not followed before: its log so far is history.
            _follower.start(_logPollInterval);
        }
        co_return;
    }
    _markStopped(QStringLiteral("Server stopped"));
    _logger.log(QStringLiteral("✅ Server stopped"), kTag, keystal::LogLevel::success);
    if (!ending.isNull()) {
        co_await _child.awaitEnd(ending, _terminateGrace);
    }
}

void ServerProcessService::clearLogs() {
    _follower.clear();
}

QCoro::Task<void> ServerProcessService::dispose() {
    // No stop here: the standalone server keeps serving the phone after the desktop has gone.
    _follower.stop();
    _child.abandon();
    _disposed = true;
    disconnect(this, &ServerProcessService::statusStream, nullptr, nullptr);
    disconnect(this, &ServerProcessService::logStream, nullptr, nullptr);
    co_return;
}

void ServerProcessService::_showServerText(const QString& text, bool live) {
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

void ServerProcessService::_showErrorLine(const QString& line) {
    _addLog(line);
    _logger.log(QStringLiteral("⚠️ Server: ") + line, kTag, keystal::LogLevel::warning);
}

void ServerProcessService::_onChildExited(int exitCode, bool endedByItself) {
    const QString line = QStringLiteral("Server stopped (exit code: %1)").arg(exitCode);
    if (endedByItself) {
        _markStopped(line);
    } else {
        // Asked to stop: its stop is written down already, or is about to be.
        _setStatus(ServerStatus::stopped);
        _addLog(line);
    }
    _logger.log(QStringLiteral("⏹️ Server stopped (exit: %1)").arg(exitCode), kTag, keystal::LogLevel::warning);
}

void ServerProcessService::_onServerGone() {
    _markStopped(QStringLiteral("Server stopped: it is no longer running"));
    _logger.log(QStringLiteral("⏹️ Server is no longer running"), kTag, keystal::LogLevel::warning);
}

void ServerProcessService::_addLog(const QString& text) {
    if (!_disposed) {
        emit logStream(LogEntry::create(text));
    }
}

void ServerProcessService::_markStopped(const QString& line) {
    _follower.stop();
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
