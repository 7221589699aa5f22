#pragma once
// The desktop's single entry point for everything about the command server. In embedded mode it is the server:
// it listens on all IPv4 addresses, answers the phone protocol as the shared decision has it for the embedded
// server (every message of a connection, also after subscribing, passes the full dispatch), sends the heartbeat
// to subscribed phones and hands power requests to CommandService. A failed start is retried every 2 seconds for as
// long as the user wants the server running. Its status and on-screen log lines are published as signals (statusStream,
// logStream). In standalone mode it serves nothing itself and forwards everything to the supervisor of the
// standalone server, whose status and lines it passes on, so callers never look at the mode.
//
// With a SecurityService, power requests follow its trusted-only switch and test mode: in embedded mode at once
// (the settings are read for every message, a connection's MAC once when it is accepted), in standalone mode by
// writing them to the server's configuration and restarting a running server. Either way the phones seen are
// reported to it: in standalone mode read from the server's lines.

#include "models/log_entry.hpp"
#include "models/server_status.hpp"
#include "sopora/protocol/decision.hpp"
#include "sopora/protocol/neighbours.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace keystal {
class LoggerService;
}

namespace sopora {

class AppModeService;
class AutoStartService;
class CommandService;
class PowerGate;
class SecurityService;
class ServerProcessService;
class SettingsService;

// What a standalone start needs besides the supervisor. Both services are created after this one, so they are
// reached when a start needs them.
struct StandaloneStartDependencies {
    std::function<SettingsService&()> settings;
    std::function<AutoStartService&()> autoStart;
};

class TcpServerService : public QObject {
    Q_OBJECT

public:
    // Unsent data a client may have queued before it counts as no longer reading and is dropped.
    static constexpr qint64 kMaxPendingBytes = 64 * 1024;
    // The most one received chunk (one message) holds.
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

    // Without `security` every phone may switch the PC off and every request runs. With `powerGate`, accepted
    // power requests go through its grace period instead of straight to `commandService`; its lines join the
    // on-screen log.
    TcpServerService(keystal::LoggerService& logger, CommandService& commandService, AppModeService& appModeService,
                     ServerProcessService& serverProcessService, StandaloneStartDependencies standalone = {},
                     SecurityService* security = nullptr, PowerGate* powerGate = nullptr);
    ~TcpServerService() override;

    QCoro::Task<void> init();
    // True when the server runs afterwards. A refused port gives status error and a retry in 2 seconds.
    QCoro::Task<bool> startServer();
    // Closes every connection and the listener; cancels pending retries. Nothing happens unless running.
    QCoro::Task<void> stopServer();
    // Takes effect at the next start; validated by SettingsService before it gets here.
    void setPort(int port);
    int port() const;
    ServerStatus status() const;
    void clearLogs();
    // Stops the server, then publishes nothing more.
    QCoro::Task<void> dispose();

    // The port the listener is bound to, 0 when there is none (the configured port may be 0 in tests).
    quint16 listeningPort() const;

signals:
    // Every status change, also a repeated value.
    void statusStream(sopora::ServerStatus status);
    // Every line of the on-screen log.
    void logStream(const sopora::LogEntryPtr& entry);

protected:
    struct ConnectedClient {
        QTcpSocket* socket = nullptr;
        QString ip;
    };

    // Every open connection, subscribed or not.
    struct Connection {
        std::string ip;
        // From the neighbour table when the connection was accepted; empty when it held none.
        std::string mac{};
        // Stopped reading: its unsent data passed the limit. Closed at once instead of waiting to flush.
        bool stalled = false;
    };

    void _handleConnection(QTcpSocket* socket);
    void _handleData(QTcpSocket* socket);
    // Log line, reply, close, registration and action of one message, in the order the decision lays down.
    void _carryOut(QTcpSocket* socket, const protocol::Decision& decision, const std::string& ip);
    void _addClient(QTcpSocket* socket, const std::string& ip);
    void _removeClient(QTcpSocket* socket);
    // False when the socket is not writable or the text would push its unsent data past the limit (then
    // nothing is written and the connection is marked stalled).
    bool _safeWrite(QTcpSocket* socket, std::string_view text);
    void _safeClose(QTcpSocket* socket);
    void _startHeartbeat();
    void _sendHeartbeats();
    void _attemptRestart();
    void _addLog(const QString& message);
    void _setStatus(ServerStatus status);

    bool isClient(QTcpSocket* socket) const;
    bool isOpen(QTcpSocket* socket) const { return _connections.contains(socket); }
    const std::vector<ConnectedClient>& clients() const { return _clients; }
    const QHash<QTcpSocket*, Connection>& connections() const { return _connections; }

    // The trust and test-mode settings for a message of this connection.
    protocol::Security _securityFor(const Connection& connection) const;

    // Fixed for the product; tests shorten them.
    std::chrono::milliseconds _heartbeatInterval{1000};
    std::chrono::milliseconds _restartDelay{2000};
    // Before a standalone server is restarted with new security settings (so that changes made together are
    // applied together), and between stopping it and starting it again.
    std::chrono::milliseconds _securityRestartPause{200};
    // Where a phone's MAC is looked up; tests hand in a table of their own.
    protocol::NeighbourSource _neighbours = protocol::systemNeighbours;

private:
    // A reply the phone may or may not read: its failure is ignored, but a client that stopped reading is
    // dropped rather than left to queue replies without bound.
    void _reply(QTcpSocket* socket, std::string_view text);
    void _startPowerAction(protocol::PowerAction action);
    void _onDisconnected(QTcpSocket* socket);
    void _onRestartDue();
    void _closeListener();
    // Every IPv4 address, or the one loopback address SOPORA_LISTEN_ADDRESS names.
    QHostAddress _listenAddress();
    QCoro::Task<bool> _startStandaloneServer();
    // Writes the security settings for the standalone server and restarts it when it runs. Changes that come
    // while it is under way are applied by one more round, not by a second restart alongside.
    QCoro::Task<void> _applySecurityToStandalone();
    QCoro::Task<void> _securityPause();
    std::string _macFor(const std::string& ip) const;
    void _notePhoneSeenInLine(const QString& line);

    keystal::LoggerService& _logger;
    CommandService& _commandService;
    AppModeService& _appModeService;
    ServerProcessService& _serverProcessService;
    StandaloneStartDependencies _standalone;
    SecurityService* _security;
    bool _securityRoundRunning = false;
    bool _securityRoundPending = false;
    PowerGate* _powerGate = nullptr;
    QTcpServer* _serverSocket = nullptr;
    ServerStatus _status = ServerStatus::stopped;
    int _port = protocol::kDefaultPort;
    // Insertion order: the heartbeat goes out in the order phones subscribed.
    std::vector<ConnectedClient> _clients;
    QHash<QTcpSocket*, Connection> _connections;
    QTimer* _heartbeatTimer = nullptr;
    // One pending retry at most, however many failures asked for it.
    QTimer _restartTimer;
    bool _shouldBeRunning = false;
    bool _disposed = false;
};

}  // namespace sopora
