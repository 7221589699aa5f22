#include "services/embedded_server_host.hpp"

#include "core/detached.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "sopora/protocol/listen_address.hpp"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace sopora {

namespace {

// The embedded server's lines keep the tag of the service users know it by.
const QString kTag = QStringLiteral("TcpServerService");

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

}  // namespace

EmbeddedServerHost::EmbeddedServerHost(keystal::LoggerService& logger, SecurityService& security, PowerGate& powerGate)
    : _logger(logger), _security(security), _powerGate(powerGate) {
    _restartTimer.setSingleShot(true);
    connect(&_powerGate, &PowerGate::logLine, this, &EmbeddedServerHost::_addLog);
    connect(&_restartTimer, &QTimer::timeout, this, &EmbeddedServerHost::_onRestartDue);
}

QCoro::Task<void> EmbeddedServerHost::init() {
    co_return;
}

QCoro::Task<void> EmbeddedServerHost::dispose() {
    co_await stopServer();
    _disposed = true;
}

EmbeddedServerHost::~EmbeddedServerHost() {
    // Sockets are children of this object; deleted by ~QObject they would report their disconnection to a
    // service that is already half gone.
    const QList<QTcpSocket*> sockets = _connections.keys();
    _connections.clear();
    _clients.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
}

QCoro::Task<bool> EmbeddedServerHost::startServer() {
    if (_status == ServerStatus::running || _status == ServerStatus::starting) {
        _addLog(QStringLiteral("Server is already running"));
        co_return false;
    }
    _shouldBeRunning = true;
    _setStatus(ServerStatus::starting);
    _addLog(QStringLiteral("Starting server on port %1...").arg(_port));

    auto* server = new QTcpServer(this);
    QString failure;
    // Port 0 (tests only) lets the system choose a free port.
    if (_port != 0 && !protocol::isValidPort(_port)) {
        failure = QStringLiteral("Port %1 is out of range").arg(_port);
    } else if (!server->listen(_listenAddress(), static_cast<quint16>(_port))) {
        failure = server->errorString();
    }
    if (!failure.isNull()) {
        delete server;
        _addLog(QStringLiteral("Failed to start server: ") + failure);
        _setStatus(ServerStatus::error);
        _attemptRestart();
        co_return false;
    }

    _serverSocket = server;
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            _handleConnection(socket);
        }
    });
    connect(server, &QTcpServer::acceptError, this, [this, server](QAbstractSocket::SocketError) {
        // Qt pauses accepting after an error such as running out of descriptors; the retry resumes it.
        _addLog(QStringLiteral("Server error: ") + server->errorString());
        _attemptRestart();
    });
    _setStatus(ServerStatus::running);
    _addLog(QStringLiteral("=== Sopora Server ==="));
    _addLog(QStringLiteral("Listening on port %1").arg(server->serverPort()));
    _addLog(QStringLiteral("Waiting for connections..."));
    _startHeartbeat();
    co_return true;
}

QCoro::Task<void> EmbeddedServerHost::stopServer() {
    _shouldBeRunning = false;
    _restartTimer.stop();
    if (_status != ServerStatus::running) {
        co_return;
    }
    _setStatus(ServerStatus::stopping);
    _addLog(QStringLiteral("Stopping server..."));
    delete std::exchange(_heartbeatTimer, nullptr);

    // Subscribed phones go without a disconnect line. Connections that never subscribed are closed too: a
    // stopped server must not carry out a request that arrives later on a connection it accepted before.
    _clients.clear();
    for (QTcpSocket* socket : _connections.keys()) {
        _safeClose(socket);
    }
    _closeListener();
    _setStatus(ServerStatus::stopped);
    _addLog(QStringLiteral("Server stopped"));
}

int EmbeddedServerHost::listeningPort() const {
    return _serverSocket != nullptr ? _serverSocket->serverPort() : 0;
}

void EmbeddedServerHost::_handleConnection(QTcpSocket* socket) {
    // Accepted sockets belong to the listener; they must outlive it until they are closed one by one.
    socket->setParent(this);
    const QHostAddress peer = socket->peerAddress();
    if (peer.isNull()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Qt would otherwise take in whatever the kernel holds as one message; a flood is decided and logged in
    // pieces of at most this size instead of growing one buffer per connection.
    socket->setReadBufferSize(kMaxMessageBytes);
    const std::string ip = protocol::normalizeIp(peer.toString().toStdString());
    // Looked up once: a subscriber's later messages do not read the neighbour table again.
    const std::string mac = _macFor(ip);
    _connections.insert(socket, Connection{.ip = ip, .mac = mac});
    _security.notePhoneSeen(toQString(ip), toQString(mac));
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _handleData(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { _removeClient(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { _onDisconnected(socket); });
}

void EmbeddedServerHost::_handleData(QTcpSocket* socket) {
    if (!isOpen(socket)) {
        return;
    }
    // One received chunk is one message: nothing is kept for the next chunk, so two requests that arrive
    // together form one (unrecognised) message, as the phone protocol has it.
    const QByteArray chunk = socket->readAll();
    const Connection connection = _connections.value(socket);
    const std::string& ip = connection.ip;
    try {
        _carryOut(socket,
                  protocol::decide(view(chunk), {.subscribed = isClient(socket)}, protocol::kEmbeddedServerRules, ip,
                                   _securityFor(connection)),
                  ip);
    } catch (...) {
        _logger.log(QStringLiteral("❌ Error processing data: ") + keystal::errorText(std::current_exception()), kTag,
                    keystal::LogLevel::error);
        _removeClient(socket);
    }
}

void EmbeddedServerHost::_carryOut(QTcpSocket* socket, const protocol::Decision& decision, const std::string& ip) {
    const QString logLine = toQString(decision.logLine);
    if (!logLine.isEmpty() && decision.logBeforeReply) {
        _addLog(logLine);
    }
    if (!decision.reply.empty()) {
        _reply(socket, decision.reply);
    }
    if (decision.close == protocol::Close::afterReply) {
        _safeClose(socket);
    }
    if (decision.effect == protocol::Effect::subscribe) {
        // A phone dropped for not reading its reply is not registered, and its subscription is not logged.
        if (!isOpen(socket)) {
            return;
        }
        _addClient(socket, ip);
        _security.notePhoneSeen(toQString(ip), toQString(_connections.value(socket).mac),
                                toQString(protocol::clientTextForLog(decision.version)));
    }
    if (!logLine.isEmpty() && !decision.logBeforeReply) {
        _addLog(logLine);
    }
    // The embedded rules never ask to stop the server: "stop_server" is not a command here.
    if (decision.effect == protocol::Effect::power) {
        _powerGate.request(decision.action, toQString(ip));
    }
    if (decision.close == protocol::Close::afterAction) {
        _safeClose(socket);
    }
}

void EmbeddedServerHost::_addClient(QTcpSocket* socket, const std::string& ip) {
    const auto it = std::find_if(_clients.begin(), _clients.end(),
                                 [socket](const ConnectedClient& client) { return client.socket == socket; });
    ConnectedClient client{socket, toQString(ip)};
    if (it != _clients.end()) {
        *it = std::move(client);
    } else {
        _clients.push_back(std::move(client));
    }
}

void EmbeddedServerHost::_removeClient(QTcpSocket* socket) {
    const auto it = std::find_if(_clients.begin(), _clients.end(),
                                 [socket](const ConnectedClient& client) { return client.socket == socket; });
    if (it != _clients.end()) {
        const QString ip = it->ip;
        _clients.erase(it);
        _addLog(toQString(protocol::deviceDisconnectedLine(ip.toStdString())));
    }
    _safeClose(socket);
}

bool EmbeddedServerHost::_safeWrite(QTcpSocket* socket, std::string_view text) {
    const auto it = _connections.find(socket);
    if (it == _connections.end() || socket->state() != QAbstractSocket::ConnectedState) {
        return false;
    }
    const auto size = static_cast<qint64>(text.size());
    if (socket->bytesToWrite() + size > kMaxPendingBytes) {
        it->stalled = true;
        return false;
    }
    return socket->write(text.data(), size) == size;
}

void EmbeddedServerHost::_reply(QTcpSocket* socket, std::string_view text) {
    if (!_safeWrite(socket, text) && _connections.value(socket).stalled) {
        _removeClient(socket);
    }
}

void EmbeddedServerHost::_safeClose(QTcpSocket* socket) {
    const auto it = _connections.constFind(socket);
    if (it == _connections.cend()) {
        return;
    }
    // A graceful close waits until the peer has read everything; one that stopped reading never will.
    if (it->stalled) {
        socket->abort();
    } else {
        socket->close();
    }
}

void EmbeddedServerHost::_onDisconnected(QTcpSocket* socket) {
    _removeClient(socket);
    _connections.remove(socket);
    socket->deleteLater();
}

void EmbeddedServerHost::_startHeartbeat() {
    delete std::exchange(_heartbeatTimer, nullptr);
    // The next round is counted from when this one has gone out, so a round that came late never makes the next
    // gap shorter than the interval; a coarse repeating timer could also fire up to 5 % early.
    auto* timer = new QTimer(this);
    _heartbeatTimer = timer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    timer->setInterval(_heartbeatInterval);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        try {
            _sendHeartbeats();
        } catch (...) {
            _logger.log(QStringLiteral("⚠️ Heartbeat error: ") + keystal::errorText(std::current_exception()), kTag,
                        keystal::LogLevel::warning);
        }
        timer->start();
    });
    timer->start();
}

void EmbeddedServerHost::_sendHeartbeats() {
    // Collected first, removed afterwards: removing closes sockets, which may change _clients at once.
    std::vector<QTcpSocket*> failed;
    for (const ConnectedClient& client : _clients) {
        if (!_safeWrite(client.socket, protocol::reply::kHeartbeat)) {
            failed.push_back(client.socket);
        }
    }
    for (QTcpSocket* socket : failed) {
        _removeClient(socket);
    }
    // Out now rather than when the event loop next gets round to it, so the next round, counted from here, is
    // a full interval later for the phone too. A failing flush may remove clients at once (sockets are only
    // deleted later), hence the copy.
    std::vector<QTcpSocket*> sockets;
    sockets.reserve(_clients.size());
    for (const ConnectedClient& client : _clients) {
        sockets.push_back(client.socket);
    }
    for (QTcpSocket* socket : sockets) {
        if (_connections.contains(socket)) {
            socket->flush();
        }
    }
}

QHostAddress EmbeddedServerHost::_listenAddress() {
    const auto only = protocol::listenAddressFromEnvironment();
    if (!only) {
        return QHostAddress(QHostAddress::AnyIPv4);
    }
    if (only->note) {
        _logger.log(toQString(*only->note), kTag, keystal::LogLevel::warning);
    }
    return QHostAddress(toQString(only->address));
}

void EmbeddedServerHost::_attemptRestart() {
    if (!_shouldBeRunning) {
        return;
    }
    _addLog(QStringLiteral("🔄 Auto-restarting server in 2 seconds..."));
    _restartTimer.start(_restartDelay);
}

void EmbeddedServerHost::_onRestartDue() {
    if (!_shouldBeRunning) {
        return;
    }
    if (_status == ServerStatus::running) {
        if (_serverSocket != nullptr) {
            _serverSocket->resumeAccepting();
        }
        return;
    }
    startDetached(startServer());
}

void EmbeddedServerHost::_closeListener() {
    if (_serverSocket == nullptr) {
        return;
    }
    QTcpServer* server = std::exchange(_serverSocket, nullptr);
    server->disconnect(this);
    server->close();
    server->deleteLater();
}

void EmbeddedServerHost::_addLog(const QString& message) {
    if (!_disposed) {
        emit logStream(LogEntry::create(message));
    }
    _logger.log(message, kTag, keystal::LogLevel::info);
}

void EmbeddedServerHost::_setStatus(ServerStatus status) {
    _status = status;
    if (!_disposed) {
        emit statusStream(status);
    }
}

bool EmbeddedServerHost::isClient(QTcpSocket* socket) const {
    return std::any_of(_clients.begin(), _clients.end(),
                       [socket](const ConnectedClient& client) { return client.socket == socket; });
}

protocol::Security EmbeddedServerHost::_securityFor(const Connection& connection) const {
    const bool requireTrusted = _security.requireTrusted();
    return protocol::Security{
        .requireTrusted = requireTrusted,
        .peerTrusted = requireTrusted && _security.isTrustedNormalized(connection.mac, connection.ip),
        .testMode = _security.testMode(),
    };
}

std::string EmbeddedServerHost::_macFor(const std::string& ip) const {
    if (!_neighbours) {
        return {};
    }
    return protocol::macForIp(_neighbours(), ip).value_or(std::string());
}

}  // namespace sopora
