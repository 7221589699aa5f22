/*
 * Both holders register one recording handler for each event type listed in their constructors, so
 * what a screen sends lands in _events in the order it is handled. Apart from a set port, no event
 * changes the state here; other states come in through setState.
 */
#include "scripted_blocs.hpp"

namespace sopora {

ScriptedServerBloc::ScriptedServerBloc(ServerState initial, QObject* parent) : Bloc(std::move(initial), parent) {
    on(&ScriptedServerBloc::_record<OnStartServer>);
    on(&ScriptedServerBloc::_record<OnStopServer>);
    on(&ScriptedServerBloc::_record<OnServerStatusChanged>);
    on(&ScriptedServerBloc::_record<OnLogReceived>);
    on(&ScriptedServerBloc::_record<OnClearLogs>);
    on(&ScriptedServerBloc::_record<OnNetworkInfoChanged>);
    on(&ScriptedServerBloc::_record<OnToggleLogsDrawer>);
    on(&ScriptedServerBloc::_record<OnSetPort>);
}

// Defined here and not in the header because the constructor above, in the same file, is what
// instantiates it.
template <typename E>
QCoro::Task<void> ScriptedServerBloc::_record(E event) {
    // Like the application's holder, a set port is shown at once.
    if constexpr (std::is_same_v<E, OnSetPort>) {
        // Reads the event, so it has to come before the move below gives it away.
        publish(state().copyWith({.port = event.port}));
    }
    _events.emplace_back(std::move(event));
    co_return;
}

ScriptedSettingsBloc::ScriptedSettingsBloc(SettingsState initial, QObject* parent) : Bloc(std::move(initial), parent) {
    on(&ScriptedSettingsBloc::_record<OnLoadSettings>);
    on(&ScriptedSettingsBloc::_record<OnChangeTheme>);
    on(&ScriptedSettingsBloc::_record<OnChangePort>);
}

template <typename E>
QCoro::Task<void> ScriptedSettingsBloc::_record(E event) {
    _events.emplace_back(std::move(event));
    co_return;
}

}  // namespace sopora
