#include "bloc/server/server_bloc.hpp"

#include "keystal/services/logger_service.hpp"
#include "services/auto_start_service.hpp"
#include "services/network_info_service.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <utility>

namespace sopora {

namespace {

QString orNull(const std::optional<QString>& text) {
    return text.value_or(QStringLiteral("null"));
}

}  // namespace

ServerBloc::ServerBloc(AutoStartService& autoStartService, int initialPort, NetworkInfoService& networkInfoService,
                       SettingsService& settingsService, TcpServerService& tcpServerService, bool startMinimized,
                       keystal::LoggerService& devLog, QObject* parent)
    : Bloc(ServerState{.status = tcpServerService.status(), .port = initialPort}, parent),
      _autoStartService(autoStartService),
      _networkInfoService(networkInfoService),
      _settingsService(settingsService),
      _tcpServerService(tcpServerService),
      _devLog(devLog) {
    on(&ServerBloc::_onStartServer);
    on(&ServerBloc::_onStopServer);
    on(&ServerBloc::_onServerStatusChanged);
    on(&ServerBloc::_onLogReceived);
    on(&ServerBloc::_onClearLogs);
    on(&ServerBloc::_onNetworkInfoChanged);
    on(&ServerBloc::_onToggleLogsDrawer);
    on(&ServerBloc::_onSetPort);

    _setupSubscriptions();
    startDetached(_loadInitialNetworkInfo());
    if (!startMinimized) {
        _networkInfoService.startMonitoring();
    }
}

void ServerBloc::_setupSubscriptions() {
    _statusSubscription = connect(&_tcpServerService, &TcpServerService::statusStream, this,
                                  [this](ServerStatus status) { add(OnServerStatusChanged{status}); });
    _logSubscription = connect(&_tcpServerService, &TcpServerService::logStream, this,
                               [this](const LogEntryPtr& entry) { add(OnLogReceived{entry}); });
    _networkSubscription =
        connect(&_networkInfoService, &NetworkInfoService::networkInfoStream, this, [this](const NetworkInfo& info) {
            add(OnNetworkInfoChanged{info.ipAddress, info.macAddress, info.vpnInfo});
        });
}

QCoro::Task<void> ServerBloc::_loadInitialNetworkInfo() {
    const QPointer self(this);
    const NetworkInfo info = co_await _networkInfoService.getNetworkInfo();
    ensureAlive(self);
    _devLog.log(QStringLiteral("🔵 Initial network info: IP=") + orNull(info.ipAddress) + QStringLiteral(", MAC=") +
                    orNull(info.macAddress),
                QStringLiteral("ServerBloc"), keystal::LogLevel::debug);
    add(OnNetworkInfoChanged{info.ipAddress, info.macAddress, info.vpnInfo});
}

QCoro::Task<void> ServerBloc::close() {
    if (_closing) {
        co_return;
    }
    _closing = true;
    disconnect(_statusSubscription);
    disconnect(_logSubscription);
    disconnect(_networkSubscription);
    _networkInfoService.dispose();
    co_await _tcpServerService.dispose();
    co_await Bloc::close();
}

QCoro::Task<void> ServerBloc::_onStartServer(OnStartServer) {
    const QPointer self(this);
    _tcpServerService.setPort(state().port);
    const bool started = co_await _tcpServerService.startServer();
    ensureAlive(self);
    // The first successful start makes the PC ready for the phone after the next reboot too.
    if (started && !_autoStartService.isEnabled()) {
        co_await _autoStartService.enable();
    }
    // The new status arrives through the status source.
}

QCoro::Task<void> ServerBloc::_onStopServer(OnStopServer) {
    co_await _tcpServerService.stopServer();
}

QCoro::Task<void> ServerBloc::_onServerStatusChanged(OnServerStatusChanged event) {
    const LogEntryPtr line = std::exchange(_lineSinceStatus, nullptr);
    if (event.status == ServerStatus::error && line != nullptr) {
        publish(state().copyWith({.status = event.status, .statusReason = line->message()}));
    } else {
        publish(state().copyWith({.status = event.status, .clearStatusReason = true}));
    }
    co_return;
}

QCoro::Task<void> ServerBloc::_onLogReceived(OnLogReceived event) {
    // A copy: published states are never changed, the screens may keep them.
    std::vector<LogEntryPtr> logs = state().logs;
    _lineSinceStatus = event.entry;
    logs.push_back(std::move(event.entry));
    if (logs.size() > ServerState::kMaxLogs) {
        logs.erase(logs.begin());
    }
    publish(state().copyWith({.logs = std::move(logs)}));
    co_return;
}

QCoro::Task<void> ServerBloc::_onClearLogs(OnClearLogs) {
    // Also when nothing is shown: in standalone mode this empties the standalone server's log file.
    _tcpServerService.clearLogs();
    publish(state().copyWith({.logs = std::vector<LogEntryPtr>{}}));
    co_return;
}

QCoro::Task<void> ServerBloc::_onNetworkInfoChanged(OnNetworkInfoChanged event) {
    const bool clearIp = !event.ipAddress.has_value();
    const bool clearMac = !event.macAddress.has_value();
    publish(state().copyWith({
        .ipAddress = std::move(event.ipAddress),
        .macAddress = std::move(event.macAddress),
        .vpnInfo = std::move(event.vpnInfo),
        .clearIpAddress = clearIp,
        .clearMacAddress = clearMac,
    }));
    co_return;
}

QCoro::Task<void> ServerBloc::_onToggleLogsDrawer(OnToggleLogsDrawer) {
    publish(state().copyWith({.isLogsDrawerOpen = !state().isLogsDrawerOpen}));
    co_return;
}

QCoro::Task<void> ServerBloc::_onSetPort(OnSetPort event) {
    const QPointer self(this);
    publish(state().copyWith({.port = event.port}));
    // A refused port throws here: the server keeps its old port and is not restarted.
    co_await _settingsService.setPort(event.port);
    ensureAlive(self);
    _tcpServerService.setPort(event.port);
    if (_tcpServerService.status() != ServerStatus::running) {
        // The boot-started server will listen on the new port: a firewall rule added for it moves along.
        co_await _autoStartService.followPort(event.port);
        co_return;  // used at the next start
    }
    co_await _tcpServerService.stopServer();
    ensureAlive(self);
    if (_tcpServerService.status() != ServerStatus::stopped) {
        // The server did not stop (its supervisor has said so in the log): it still serves its old port, so the
        // window, the stored port and the firewall rule stay with that one rather than claim a change that did
        // not happen.
        const int served = _tcpServerService.port();
        publish(state().copyWith({.port = served}));
        co_await _settingsService.setPort(served);
        ensureAlive(self);
        _tcpServerService.setPort(served);
        co_return;
    }
    // A precise timer: a coarse one may fire a few percent early, and the pause is a minimum.
    QTimer pause;
    pause.setTimerType(Qt::PreciseTimer);
    pause.setSingleShot(true);
    pause.start(kRestartPause);
    co_await pause;
    ensureAlive(self);
    co_await _tcpServerService.startServer();
    ensureAlive(self);
    // Only now does a server serve the new port.
    co_await _autoStartService.followPort(event.port);
}

}  // namespace sopora
