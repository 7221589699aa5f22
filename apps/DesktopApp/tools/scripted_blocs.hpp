#pragma once
// State holders whose states are set from outside and whose events are recorded (a set port is also shown): they let
// the screens be shown in any state (screenshots) and let tests see exactly what the screens send.

#include "presentation/bloc_types.hpp"

#include <vector>

namespace sopora {

class ScriptedServerBloc : public ServerBlocBase {
    Q_OBJECT

public:
    explicit ScriptedServerBloc(ServerState initial = {}, QObject* parent = nullptr);

    void setState(ServerState state) { publish(std::move(state)); }
    const std::vector<ServerEvent>& events() const { return _events; }
    void clearEvents() { _events.clear(); }

private:
    template <typename E>
    QCoro::Task<void> _record(E event);

    std::vector<ServerEvent> _events;
};

class ScriptedSettingsBloc : public SettingsBlocBase {
    Q_OBJECT

public:
    explicit ScriptedSettingsBloc(SettingsState initial = {}, QObject* parent = nullptr);

    void setState(SettingsState state) { publish(std::move(state)); }
    const std::vector<SettingsEvent>& events() const { return _events; }
    void clearEvents() { _events.clear(); }

private:
    template <typename E>
    QCoro::Task<void> _record(E event);

    std::vector<SettingsEvent> _events;
};

}  // namespace sopora
