#pragma once
// The supervisor of the standalone server in standalone mode: finds out whether "Sopora Server" runs, starts it
// as a child process and follows its output and its end, stops it, and publishes the resulting status and
// on-screen log lines. A server that it did not start (boot task, by hand, an earlier run) is followed through
// its log file instead, polled every 2 seconds, and asked to stop over TCP. A server is never ended because the
// desktop quits or the service is disposed: it is meant to keep serving the phone.

#include "models/log_entry.hpp"
#include "models/server_status.hpp"
#include "platform/process_runner.hpp"
#include "platform/server_process_backend.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>

namespace keystal {
class LoggerService;
}

namespace sopora {

class ServerProcessService : public QObject {
    Q_OBJECT

public:
    // `serverPath`: the server executable to start; `logFilePath`: where the server writes its log (empty when
    // it keeps none).
    ServerProcessService(keystal::LoggerService& logger, QString serverPath, QString logFilePath,
                         std::unique_ptr<platform::ServerProcessBackend> backend);
    ~ServerProcessService() override;

    QCoro::Task<void> init();
    // True when a server process runs; adopts one found running.
    QCoro::Task<bool> checkServerStatus();
    // The outcome is in status().
    QCoro::Task<void> startServer();
    // Completes once a server this service started has ended (asked first, ended by force after a grace time).
    QCoro::Task<void> stopServer();
    // Empties the server's log file and shows only what it writes afterwards.
    void clearLogs();
    // Stops following the server and publishes nothing more; the server itself keeps running.
    QCoro::Task<void> dispose();

    // The port of the stop request; the server itself reads its port from its configuration file.
    void setPort(int port) { _port = port; }
    int port() const { return _port; }
    ServerStatus status() const { return _status; }
    const QString& serverPath() const { return _serverPath; }
    const QString& logFilePath() const { return _logFilePath; }

signals:
    // Every status change, also a repeated value.
    void statusStream(sopora::ServerStatus status);
    // Every line of the on-screen log.
    void logStream(const sopora::LogEntryPtr& entry);

protected:
    QCoro::Task<bool> _isProcessRunning();
    void _startLogFileMonitoring();
    void _stopLogFileMonitoring();
    QCoro::Task<void> _readNewLogContent();
    // Every non-blank line of `text`, its timestamp removed, becomes an on-screen line.
    void _parseServerOutput(const QString& text);
    // The line without the server's leading "YYYY/MM/DD HH:MM:SS " (dashes allowed in the date).
    static QString _stripTimestamp(const QString& line);
    QCoro::Task<void> _sendStopRequest();

    bool _isMonitoring() const { return _logFileTimer.isActive(); }
    qint64 _lastLogPosition = 0;

    // Fixed for the product; tests shorten them.
    std::chrono::milliseconds _logPollInterval{2000};
    std::chrono::milliseconds _stopConnectTimeout{2000};
    std::chrono::milliseconds _stopRequestLinger{500};
    // How long a server asked to end may take before it is killed.
    std::chrono::milliseconds _terminateGrace{3000};

private:
    void _addLog(const QString& text);
    void _setStatus(ServerStatus status);
    void _onStandardOutput(const QByteArray& chunk);
    void _onStandardError(const QByteArray& chunk);
    void _onExited(platform::ChildProcess* child, int exitCode);
    void _errorLine(const QByteArray& line);
    QCoro::Task<void> _awaitEnd(platform::ChildProcess* child);

    keystal::LoggerService& _logger;
    const QString _serverPath;
    const QString _logFilePath;
    std::unique_ptr<platform::ServerProcessBackend> _backend;
    // Set only while a server this service started runs and has not been asked to stop.
    std::unique_ptr<platform::ChildProcess> _process;
    // A server this service asked to stop, kept until it has ended: destroying it would kill it at once.
    std::unique_ptr<platform::ChildProcess> _endingProcess;
    ServerStatus _status = ServerStatus::stopped;
    int _port = protocol::kDefaultPort;
    QTimer _logFileTimer;
    // Moves on at every start, stop and clear of the monitoring, so a read that was under way when it
    // happened leaves the position alone.
    std::uint64_t _logGeneration = 0;
    bool _readInFlight = false;
    // The unfinished last line of each output stream, kept until its line feed arrives.
    QByteArray _stdoutTail;
    QByteArray _stderrTail;
    bool _disposed = false;
};

}  // namespace sopora
