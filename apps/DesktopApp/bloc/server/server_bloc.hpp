#pragma once
// The state holder behind the main window. Turns what the services report (the server's status and log lines,
// the network details) and what the user does (start, stop, change the port, clear the log) into one ServerState.
// It follows the server without knowing the mode: TcpServerService hands out the supervised server's sources in
// standalone mode. Closing it disposes of the network monitor and the server service.

#include "bloc/bloc.hpp"
#include "bloc/server/server_event.hpp"
#include "bloc/server/server_state.hpp"

#include <QMetaObject>

#include <chrono>

namespace keystal {
class LoggerService;
}

namespace sopora {

class AutoStartService;
class NetworkInfoService;
class SettingsService;
class TcpServerService;

class ServerBloc : public Bloc<ServerState, ServerEvent> {
    Q_OBJECT

public:
    // Between stopping the server and starting it on a new port, so the old listener is surely gone.
    static constexpr std::chrono::milliseconds kRestartPause{200};

    // `startMinimized`: the window starts hidden, and its showing starts the network monitor, not this holder.
    // `devLog`: where the holder's development lines go.
    ServerBloc(AutoStartService& autoStartService, int initialPort, NetworkInfoService& networkInfoService,
               SettingsService& settingsService, TcpServerService& tcpServerService, bool startMinimized,
               keystal::LoggerService& devLog, QObject* parent = nullptr);

    // Cancels the subscriptions, disposes of the network monitor, awaits the server service's dispose, then ends
    // the holder. A second call returns at once.
    QCoro::Task<void> close() override;

private:
    void _setupSubscriptions();
    QCoro::Task<void> _loadInitialNetworkInfo();

    QCoro::Task<void> _onStartServer(OnStartServer event);
    QCoro::Task<void> _onStopServer(OnStopServer event);
    QCoro::Task<void> _onServerStatusChanged(OnServerStatusChanged event);
    QCoro::Task<void> _onLogReceived(OnLogReceived event);
    QCoro::Task<void> _onClearLogs(OnClearLogs event);
    QCoro::Task<void> _onNetworkInfoChanged(OnNetworkInfoChanged event);
    QCoro::Task<void> _onToggleLogsDrawer(OnToggleLogsDrawer event);
    QCoro::Task<void> _onSetPort(OnSetPort event);

    AutoStartService& _autoStartService;
    NetworkInfoService& _networkInfoService;
    SettingsService& _settingsService;
    TcpServerService& _tcpServerService;
    keystal::LoggerService& _devLog;
    // The newest line logged since the status last changed: the services log a failure just before they report
    // the error status, so it is the error's reason.
    LogEntryPtr _lineSinceStatus;
    QMetaObject::Connection _statusSubscription;
    QMetaObject::Connection _logSubscription;
    QMetaObject::Connection _networkSubscription;
    bool _closing = false;
};

}  // namespace sopora
