#include "services/tcp_server_service.hpp"

#include "core/app_mode_service.hpp"
#include "core/detached.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "services/auto_start_service.hpp"
#include "services/command_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "services/server_process_service.hpp"
#include "services/settings_service.hpp"
#include "sopora/protocol/listen_address.hpp"

#include <QCoro/QCoroTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sopora {

namespace {

const QString kTag = QStringLiteral("TcpServerService");

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

}  // namespace

TcpServerService::TcpServerService(keystal::LoggerService& logger, CommandService& commandService,
                                   AppModeService& appModeService, ServerProcessService& serverProcessService,
                                   StandaloneStartDependencies standalone, SecurityService* security,
                                   PowerGate* powerGate)
    : _logger(logger),
      _commandService(commandService),
      _appModeService(appModeService),
      _serverProcessService(serverProcessService),
      _standalone(std::move(standalone)),
      _security(security),
      _powerGate(powerGate) {
    _restartTimer.setSingleShot(true);
    if (_powerGate != nullptr) {
        connect(_powerGate, &PowerGate::logLine, this, &TcpServerService::_addLog);
    }
    connect(&_restartTimer, &QTimer::timeout, this, &TcpServerService::_onRestartDue);
    // The mode is known only after this service exists; the supervisor's events count from then on.
    connect(&_serverProcessService, &ServerProcessService::statusStream, this, [this](ServerStatus status) {
        if (_appModeService.isStandalone() && !_disposed) {
            emit statusStream(status);
        }
    });
    connect(&_serverProcessService, &ServerProcessService::logStream, this, [this](const LogEntryPtr& entry) {
        if (_appModeService.isStandalone() && !_disposed) {
            _notePhoneSeenInLine(entry->message());
            emit logStream(entry);
        }
    });
    if (_security != nullptr) {
        // The embedded server reads the settings for every message; the standalone one only when it starts.
        connect(_security, &SecurityService::changed, this, [this] {
            if (_appModeService.isStandalone() && !_disposed) {
                startDetached(_applySecurityToStandalone());
            }
        });
    }
}

TcpServerService::~TcpServerService() {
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

QCoro::Task<void> TcpServerService::init() {
    if (_appModeService.isStandalone()) {
        co_await _serverProcessService.init();
    }
    _logger.log(QStringLiteral("✅ TcpServerService initialized (") + operationModeName(_appModeService.mode()) +
                    QStringLiteral(" mode)"),
                kTag, keystal::LogLevel::success);
}

QCoro::Task<bool> TcpServerService::startServer() {
    if (_appModeService.isStandalone()) {
        co_return co_await _startStandaloneServer();
    }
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

QCoro::Task<void> TcpServerService::stopServer() {
    if (_appModeService.isStandalone()) {
        co_await _serverProcessService.stopServer();
        co_return;
    }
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

void TcpServerService::setPort(int port) {
    if (_appModeService.isStandalone()) {
        _serverProcessService.setPort(port);
        return;
    }
    _port = port;
}

int TcpServerService::port() const {
    return _appModeService.isStandalone() ? _serverProcessService.port() : _port;
}

ServerStatus TcpServerService::status() const {
    return _appModeService.isStandalone() ? _serverProcessService.status() : _status;
}

void TcpServerService::clearLogs() {
    if (_appModeService.isStandalone()) {
        _serverProcessService.clearLogs();
    }
}

QCoro::Task<void> TcpServerService::dispose() {
    if (_appModeService.isStandalone()) {
        // The standalone server keeps running; only following it ends.
        co_await _serverProcessService.dispose();
    } else {
        co_await stopServer();
    }
    _disposed = true;
    disconnect(this, &TcpServerService::statusStream, nullptr, nullptr);
    disconnect(this, &TcpServerService::logStream, nullptr, nullptr);
}

quint16 TcpServerService::listeningPort() const {
    return _serverSocket != nullptr ? _serverSocket->serverPort() : 0;
}

void TcpServerService::_handleConnection(QTcpSocket* socket) {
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
    if (_security != nullptr) {
        _security->notePhoneSeen(toQString(ip), toQString(mac));
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _handleData(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { _removeClient(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { _onDisconnected(socket); });
}

void TcpServerService::_handleData(QTcpSocket* socket) {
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

void TcpServerService::_carryOut(QTcpSocket* socket, const protocol::Decision& decision, const std::string& ip) {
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
        if (_security != nullptr) {
            _security->notePhoneSeen(toQString(ip), toQString(_connections.value(socket).mac),
                                     toQString(protocol::clientTextForLog(decision.version)));
        }
    }
    if (!logLine.isEmpty() && !decision.logBeforeReply) {
        _addLog(logLine);
    }
    // The embedded rules never ask to stop the server: "stop_server" is not a command here.
    if (decision.effect == protocol::Effect::power) {
        _startPowerAction(decision.action);
    }
    if (decision.close == protocol::Close::afterAction) {
        _safeClose(socket);
    }
}

void TcpServerService::_addClient(QTcpSocket* socket, const std::string& ip) {
    const auto it = std::find_if(_clients.begin(), _clients.end(),
                                 [socket](const ConnectedClient& client) { return client.socket == socket; });
    ConnectedClient client{socket, toQString(ip)};
    if (it != _clients.end()) {
        *it = std::move(client);
    } else {
        _clients.push_back(std::move(client));
    }
}

void TcpServerService::_removeClient(QTcpSocket* socket) {
    const auto it = std::find_if(_clients.begin(), _clients.end(),
                                 [socket](const ConnectedClient& client) { return client.socket == socket; });
    if (it != _clients.end()) {
        const QString ip = it->ip;
        _clients.erase(it);
        _addLog(toQString(protocol::deviceDisconnectedLine(ip.toStdString())));
    }
    _safeClose(socket);
}

bool TcpServerService::_safeWrite(QTcpSocket* socket, std::string_view text) {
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

void TcpServerService::_reply(QTcpSocket* socket, std::string_view text) {
    if (!_safeWrite(socket, text) && _connections.value(socket).stalled) {
        _removeClient(socket);
    }
}

void TcpServerService::_safeClose(QTcpSocket* socket) {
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

void TcpServerService::_onDisconnected(QTcpSocket* socket) {
    _removeClient(socket);
    _connections.remove(socket);
    socket->deleteLater();
}

void TcpServerService::_startHeartbeat() {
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

void TcpServerService::_sendHeartbeats() {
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

QHostAddress TcpServerService::_listenAddress() {
    const auto only = protocol::listenAddressFromEnvironment();
    if (!only) {
        return QHostAddress(QHostAddress::AnyIPv4);
    }
    if (only->note) {
        _logger.log(toQString(*only->note), kTag, keystal::LogLevel::warning);
    }
    return QHostAddress(toQString(only->address));
}

void TcpServerService::_attemptRestart() {
    if (!_shouldBeRunning) {
        return;
    }
    _addLog(QStringLiteral("🔄 Auto-restarting server in 2 seconds..."));
    _restartTimer.start(_restartDelay);
}

void TcpServerService::_onRestartDue() {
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

void TcpServerService::_closeListener() {
    if (_serverSocket == nullptr) {
        return;
    }
    QTcpServer* server = std::exchange(_serverSocket, nullptr);
    server->disconnect(this);
    server->close();
    server->deleteLater();
}

void TcpServerService::_addLog(const QString& message) {
    if (!_disposed) {
        emit logStream(LogEntry::create(message));
    }
    _logger.log(message, kTag, keystal::LogLevel::info);
}

void TcpServerService::_setStatus(ServerStatus status) {
    _status = status;
    if (!_disposed) {
        emit statusStream(status);
    }
}

bool TcpServerService::isClient(QTcpSocket* socket) const {
    return std::any_of(_clients.begin(), _clients.end(),
                       [socket](const ConnectedClient& client) { return client.socket == socket; });
}

void TcpServerService::_startPowerAction(protocol::PowerAction action) {
    if (_powerGate != nullptr) {
        _powerGate->request(action);
        return;
    }
    _commandService.startAction(action);
}

protocol::Security TcpServerService::_securityFor(const Connection& connection) const {
    if (_security == nullptr) {
        return {};
    }
    const bool requireTrusted = _security->requireTrusted();
    return protocol::Security{
        .requireTrusted = requireTrusted,
        .peerTrusted = requireTrusted && _security->isTrustedNormalized(connection.mac, connection.ip),
        .testMode = _security->testMode(),
    };
}

std::string TcpServerService::_macFor(const std::string& ip) const {
    // Only the list of seen phones and the trust check use it; without them the table is not read.
    if (_security == nullptr || !_neighbours) {
        return {};
    }
    return protocol::macForIp(_neighbours(), ip).value_or(std::string());
}

void TcpServerService::_notePhoneSeenInLine(const QString& line) {
    if (_security == nullptr) {
        return;
    }
    const auto sighting = protocol::peerFromLogLine(line.toStdString());
    if (!sighting) {
        return;
    }
    // The standalone server runs on this PC, so its peers are in this PC's neighbour table too. The table is
    // read only for an address not yet seen with a MAC: a phone polling the status would otherwise cost a read
    // of the whole table every time.
    const QString ip = toQString(sighting->ip);
    const QList<SeenPhone> seen = _security->seenPhones();
    const bool macKnown = std::any_of(seen.begin(), seen.end(),
                                      [&](const SeenPhone& phone) { return phone.ip == ip && !phone.mac.isEmpty(); });
    _security->notePhoneSeen(ip, macKnown ? QString() : toQString(_macFor(sighting->ip)),
                             sighting->version ? std::optional(toQString(*sighting->version)) : std::nullopt);
}

QCoro::Task<void> TcpServerService::_securityPause() {
    // A precise timer: a coarse one may fire a few percent early, and the pause is a minimum.
    QTimer pause;
    pause.setTimerType(Qt::PreciseTimer);
    pause.setSingleShot(true);
    pause.start(_securityRestartPause);
    co_await pause;
}

QCoro::Task<void> TcpServerService::_applySecurityToStandalone() {
    if (_securityRoundRunning) {
        _securityRoundPending = true;
        co_return;
    }
    _securityRoundRunning = true;
    const QPointer<QObject> alive(this);
    QString failure;
    try {
        do {
            // Changes made in quick succession (the switch, then the list) are taken in one restart.
            co_await _securityPause();
            ensureAlive(alive);
            _securityRoundPending = false;
            if (!_standalone.settings) {
                throw std::logic_error("the settings service is not wired");
            }
            co_await _standalone.settings().syncServerConfig();
            ensureAlive(alive);
            const bool running = _serverProcessService.status() == ServerStatus::running;
            if (running) {
                // The server reads these settings only when it starts.
                _logger.log(QStringLiteral("🔄 Restarting the standalone server with the new security settings"), kTag,
                            keystal::LogLevel::info);
                co_await _serverProcessService.stopServer();
                ensureAlive(alive);
                co_await _securityPause();
                ensureAlive(alive);
                co_await _startStandaloneServer();
                ensureAlive(alive);
            }
        } while (_securityRoundPending);
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _securityRoundRunning = false;
    if (!failure.isNull()) {
        _logger.log(QStringLiteral("❌ Error applying security settings: ") + failure, kTag, keystal::LogLevel::error);
    }
}

QCoro::Task<bool> TcpServerService::_startStandaloneServer() {
    QString failure;
    try {
        if (!_standalone.settings || !_standalone.autoStart) {
            throw std::logic_error("the settings and auto-start services are not wired");
        }
        // The server reads its port only from its configuration file, once, when it starts.
        SettingsService& settings = _standalone.settings();
        co_await settings.syncServerConfig();
        _serverProcessService.setPort(settings.port());
        _logger.log(QStringLiteral("🚀 Starting standalone server on port %1...").arg(settings.port()), kTag,
                    keystal::LogLevel::info);
        co_await _serverProcessService.startServer();
        const ServerStatus status = _serverProcessService.status();
        _logger.log(QStringLiteral("🔍 Server status after start: ") + serverStatusText(status), kTag,
                    keystal::LogLevel::info);
        if (status == ServerStatus::running) {
            co_await _standalone.autoStart().enable();
        }
        co_return status == ServerStatus::running;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("❌ Error starting standalone server: ") + failure, kTag, keystal::LogLevel::error);
    co_return false;
}

}  // namespace sopora
