/*
 * Answers each settings event by publishing the new state and, for a change, then awaiting the
 * service that stores it.
 */
#include "bloc/settings/settings_bloc.hpp"

#include "services/settings_service.hpp"
#include "services/theme_service.hpp"

namespace sopora {

SettingsBloc::SettingsBloc(SettingsService& settingsService, ThemeService& themeService, QObject* parent)
    : Bloc(SettingsState{}, parent), _settingsService(settingsService), _themeService(themeService) {
    // Each alternative of SettingsEvent needs its handler registered here, as add() throws
    // std::logic_error for one without.
    on(&SettingsBloc::_onLoadSettings);
    on(&SettingsBloc::_onChangeTheme);
    on(&SettingsBloc::_onChangePort);
}

QCoro::Task<void> SettingsBloc::_onLoadSettings(OnLoadSettings) {
    publish(state().copyWith({
        .themeMode = _themeService.themeMode(),
        .port = _settingsService.port(),
        .isLoading = false,
    }));
    co_return;
}

QCoro::Task<void> SettingsBloc::_onChangeTheme(OnChangeTheme event) {
    // Shown at once; a store that then fails leaves the choice on screen and reports to ErrorHandler.
    publish(state().copyWith({.themeMode = event.themeMode}));
    co_await _themeService.setThemeMode(event.themeMode);
}

QCoro::Task<void> SettingsBloc::_onChangePort(OnChangePort event) {
    // As with the theme, the state changes before the store is awaited, and a failed store does
    // not roll it back.
    publish(state().copyWith({.port = event.port}));
    co_await _settingsService.setPort(event.port);
}

}  // namespace sopora
