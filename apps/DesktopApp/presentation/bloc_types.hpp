#pragma once
// The two state holders as the screens see them: a state to render and events to send. The screens depend on
// these bases only, so they work with the application's holders and with the recording holders of the tests.

#include "bloc/bloc.hpp"
#include "bloc/server/server_event.hpp"
#include "bloc/server/server_state.hpp"
#include "bloc/settings/settings_event.hpp"
#include "bloc/settings/settings_state.hpp"

namespace sopora {

using ServerBlocBase = Bloc<ServerState, ServerEvent>;
using SettingsBlocBase = Bloc<SettingsState, SettingsEvent>;

// The text of a translation key in the current language.
QString trKey(const char* key);

}  // namespace sopora
