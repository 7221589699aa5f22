/*
 * Builds the next settings state, taking each field from the changes where given and from this one
 * otherwise.
 */
#include "bloc/settings/settings_state.hpp"

namespace sopora {

SettingsState SettingsState::copyWith(const Changes& changes) const {
    return SettingsState{
        .themeMode = changes.themeMode.value_or(themeMode),
        .port = changes.port.value_or(port),
        .isLoading = changes.isLoading.value_or(isLoading),
    };
}

}  // namespace sopora
