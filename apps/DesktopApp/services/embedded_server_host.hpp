#pragma once
// The embedded server: listens on all IPv4 addresses, answers the phone protocol as the shared decision has it for
// the embedded server (every message of a connection, also after subscribing, passes the full dispatch), sends the
// heartbeat to subscribed phones and hands accepted power requests to the power gate. A failed start is retried
// every 2 seconds for as long as the user wants the server running. Every power request passes the trust check
// and test mode of SecurityService, read at each message, so a change applies at once; a connection's MAC is
// looked up once, when it is accepted, and every connection and subscription is reported to it as a phone seen.

#include "services/server_host.hpp"
#include "sopora/protocol/decision.hpp"
#include "sopora/protocol/neighbours.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QTimer>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace keystal {
class LoggerService;
}

namespace sopora {

class PowerGate;
class SecurityService;

class EmbeddedServerHost : public ServerHost {
    Q_OBJECT

public:
    // Unsent data a client may have queued before it counts as no longer reading and is dropped.
    static constexpr qint64 kMaxPendingBytes = 64 * 1024;
    // The most one received chunk (one message) holds.
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

    EmbeddedServerHost(keystal::LoggerService& logger, SecurityService& security, PowerGate& powerGate);
    ~EmbeddedServerHost() override;

    QCoro::Task<void> init() override;
    // A refused port gives status error and a retry in 2 seconds.
    QCoro::Task<bool> startServer() override;
    // Closes every connection and the listener; cancels pending retries. Nothing happens unless running.
    QCoro::Task<void> stopServer() override;
    // Takes effect at the next start; validated by SettingsService before it gets here.
    void setPort(int port) override { _port = port; }
    int port() const override { return _port; }
    // The port the listener is bound to, 0 when there is none (the configured port may be 0 in tests).
    int listeningPort() const override;
    ServerStatus status() const override { return _status; }
    // The embedded server keeps no log of its own.
    void clearLogs() override {}
    QCoro::Task<void> dispose() override;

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
    // Where a phone's MAC is looked up; tests hand in a table of their own.
    protocol::NeighbourSource _neighbours = protocol::systemNeighbours;

private:
    // A reply the phone may or may not read: its failure is ignored, but a client that stopped reading is
    // dropped rather than left to queue replies without bound.
    void _reply(QTcpSocket* socket, std::string_view text);
    void _onDisconnected(QTcpSocket* socket);
    void _onRestartDue();
    void _closeListener();
    // Every IPv4 address, or the one loopback address SOPORA_LISTEN_ADDRESS names.
    QHostAddress _listenAddress();
    std::string _macFor(const std::string& ip) const;

    keystal::LoggerService& _logger;
    SecurityService& _security;
    PowerGate& _powerGate;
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
