#pragma once
// The supervisor of the standalone server in standalone mode: finds out whether "Sopora Server" runs, starts it
// as a child process and follows its output and its end, stops it, and publishes the resulting status and
// on-screen log lines. A server that it did not start (boot task, by hand, an earlier run) is adopted: followed
// through its log file, polled every 2 seconds, with one look at the process table at each poll so that its end
// is noticed, and asked to stop over TCP on the port it really serves. A server is never ended because the
// desktop quits or the service is disposed: it is meant to keep serving the phone. The work is done by its parts:
// ServerChild (a server it started), ServerLogFollower (an adopted server's log and end), ServerAdoption (the
// process table) and ServerStopRequest; this class keeps the status, the served port and the on-screen lines.

#include "models/log_entry.hpp"
#include "models/server_status.hpp"
#include "platform/server_process_backend.hpp"
#include "services/server_adoption.hpp"
#include "services/server_child.hpp"
#include "services/server_log_follower.hpp"
#include "services/server_stop_request.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>

namespace keystal {
class LoggerService;
}

namespace sopora {

class ServerProcessService : public QObject {
    Q_OBJECT

public:
    // `serverPath`: the server executable to start; `logFilePath`: where the server writes its log (empty when
    // it keeps none); `backend`: the process table and log reader (platform::ServerProcessBackend::current() in
    // the product).
    ServerProcessService(keystal::LoggerService& logger, QString serverPath, QString logFilePath,
                         platform::ServerProcessBackend& backend);

    QCoro::Task<void> init();
    // True when a server process runs; adopts one found running.
    QCoro::Task<bool> checkServerStatus();
    // The outcome is in status().
    QCoro::Task<void> startServer();
    // Completes once the server has ended: one this service started is asked first and ended by force after a
    // grace time; an adopted one is asked over TCP and waited for. An adopted server that is still there after
    // the wait is reported and followed on, status running.
    QCoro::Task<void> stopServer();
    // Empties the server's log file and shows only what it writes afterwards.
    void clearLogs();
    // Stops following the server and publishes nothing more; the server itself keeps running.
    QCoro::Task<void> dispose();

    // The port of the next start; the server itself reads its port from its configuration file.
    void setPort(int port) { _port = port; }
    int port() const { return _port; }
    // The port the running server really serves, where a stop request goes: learned when it is started or found
    // running (the configured port), then from its own "Listening on port" line. 0 while none runs.
    int listeningPort() const { return _listeningPort; }
    ServerStatus status() const { return _status; }
    const QString& serverPath() const { return _serverPath; }
    const QString& logFilePath() const { return _logFilePath; }

signals:
    // Every status change, also a repeated value.
    void statusStream(sopora::ServerStatus status);
    // Every line of the on-screen log.
    void logStream(const sopora::LogEntryPtr& entry);
    // A line the server wrote after this service began following it, as shown on screen. The history an adopted
    // server's log file held before is shown but not passed on here: it tells nothing about who is there now.
    void liveServerLine(const QString& message);

protected:
    bool _isMonitoring() const { return _follower.following(); }
    // Where the next read of the log file begins.
    qint64 _lastLogPosition() const { return _follower.position(); }

    // Fixed for the product; tests shorten them.
    std::chrono::milliseconds _logPollInterval{2000};
    std::chrono::milliseconds _stopConnectTimeout{2000};
    std::chrono::milliseconds _stopRequestLinger{500};
    // How long a server asked to end may take before it is killed.
    std::chrono::milliseconds _terminateGrace{3000};
    // How long an adopted server asked to stop may take to end before it counts as refusing.
    std::chrono::milliseconds _adoptedStopWait{5000};
    std::chrono::milliseconds _adoptedEndPoll{250};

private:
    void _addLog(const QString& text);
    void _setStatus(ServerStatus status);
    // No server runs any more: nothing is followed, no port served, status stopped, `line` on screen.
    void _markStopped(const QString& line);
    // Takes over a server found running that this service did not start.
    void _adopt(const QString& line, const QString& consoleLine);
    // Every non-blank line of `text`, its timestamp removed, becomes an on-screen line; `live` when the server
    // wrote it after following began.
    void _showServerText(const QString& text, bool live = true);
    void _showErrorLine(const QString& line);
    void _onChildExited(int exitCode, bool endedByItself);
    void _onServerGone();

    keystal::LoggerService& _logger;
    const QString _serverPath;
    const QString _logFilePath;
    ServerAdoption _adoption;
    ServerChild _child;
    ServerLogFollower _follower;
    ServerStopRequest _stopRequest;
    ServerStatus _status = ServerStatus::stopped;
    int _port = protocol::kDefaultPort;
    int _listeningPort = 0;
    bool _disposed = false;
};

}  // namespace sopora
