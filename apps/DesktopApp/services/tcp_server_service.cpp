/*
 * Forwards server operations to one ServerHost, which is built on the first call that acts and
 * then kept for the life of the service. Those calls go through _hostForAction, while port,
 * listeningPort and status only look at _host and answer with defaults as long as there is none.
 * The host's signals are relayed into this object's own signals, so listeners connect here and
 * need not know when the host appears.
 */
#include "services/tcp_server_service.hpp"

#include "core/app_mode_service.hpp"
#include "core/relay.hpp"
#include "keystal/services/logger_service.hpp"
#include "services/embedded_server_host.hpp"
#include "services/power_gate.hpp"
#include "services/server_host.hpp"
#include "sopora/protocol/protocol.hpp"

#include <stdexcept>
#include <utility>

namespace sopora {

namespace {

const QString kTag = QStringLiteral("TcpServerService");

// Runs while _makeHost is being initialised, so an empty function fails in the constructor instead
// of at the first standalone init or start, where it would be called.
StandaloneStartDependencies required(StandaloneStartDependencies standalone) {
    if (!standalone.settings) {
        throw std::invalid_argument("TcpServerService needs a way to reach SettingsService");
    }
    return standalone;
}

}  // namespace

// The factory keeps references to the logger, the process service, the security service and the
// gate, so these must outlive this object.
TcpServerService::TcpServerService(keystal::LoggerService& logger, AppModeService& appModeService,
                                   ServerProcessService& serverProcessService, SecurityService& security,
                                   PowerGate& powerGate, StandaloneStartDependencies standalone)
    : _logger(logger),
      _appModeService(appModeService),
      _powerGate(powerGate),
      // Power actions reach CommandService through the gate, which holds it.
      _makeHost([&logger, &serverProcessService, &security, &powerGate,
                 standalone = required(std::move(standalone))](bool isStandalone) -> std::unique_ptr<ServerHost> {
          if (isStandalone) {
              return std::make_unique<SupervisedServerHost>(logger, serverProcessService, standalone, security);
          }
          return std::make_unique<EmbeddedServerHost>(logger, security, powerGate);
      }) {}

TcpServerService::~TcpServerService() = default;

ServerHost& TcpServerService::_hostForAction() {
    if (!_host) {
        _mode = _appModeService.mode();
        _host = _makeHost(_mode == OperationMode::standalone);
        if (_mode == OperationMode::standalone) {
            connect(&_powerGate, &PowerGate::logLine, this, &TcpServerService::addLogLine);
        }
        // Connected before the host is returned, so lines it emits during its init already get
        // through. Staying inside the null check makes the connections once; repeated ones would
        // deliver each line several times.
        relayUntilDisposed(_host.get(), &ServerHost::statusStream, this, &TcpServerService::statusStream, _disposed);
        relayUntilDisposed(_host.get(), &ServerHost::logStream, this, &TcpServerService::logStream, _disposed);
    }
    return *_host;
}

QCoro::Task<void> TcpServerService::init() {
    co_await _hostForAction().init();
    _logger.log(
        QStringLiteral("✅ TcpServerService initialized (") + operationModeName(_mode) + QStringLiteral(" mode)"), kTag,
        keystal::LogLevel::success);
}

QCoro::Task<bool> TcpServerService::startServer() {
    co_return co_await _hostForAction().startServer();
}

QCoro::Task<void> TcpServerService::stopServer() {
    co_await _hostForAction().stopServer();
}

void TcpServerService::setPort(int port) {
    _hostForAction().setPort(port);
}

int TcpServerService::port() const {
    // After a port change the set port is the next server's; a running one serves its own until then.
    const int listening = listeningPort();
    if (listening > 0) {
        return listening;
    }
    // Without a host no port has been set here, because setPort itself builds one; the default is
    // returned even if the preferences hold another port.
    return _host ? _host->port() : protocol::kDefaultPort;
}

int TcpServerService::listeningPort() const {
    return _host ? _host->listeningPort() : 0;
}

ServerStatus TcpServerService::status() const {
    return _host ? _host->status() : ServerStatus::stopped;
}

void TcpServerService::clearLogs() {
    _hostForAction().clearLogs();
}

void TcpServerService::addLogLine(const QString& line) {
    // The gate's connection to this slot is not cut by dispose, so this check is what drops its
    // later lines.
    if (!_disposed) {
        emit logStream(LogEntry::create(line));
    }
}

QCoro::Task<void> TcpServerService::dispose() {
    // The host finishes first, while _disposed is still false, so a status it reports while
    // stopping can still be passed on.
    co_await _hostForAction().dispose();
    _disposed = true;
    disconnect(this, &TcpServerService::statusStream, nullptr, nullptr);
    disconnect(this, &TcpServerService::logStream, nullptr, nullptr);
}

}  // namespace sopora
