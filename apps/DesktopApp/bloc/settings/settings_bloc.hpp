#pragma once
// Holds the two settings the user changes in the main window, the theme and the server port: shows a choice at
// once and then stores it through its service.

#include "bloc/bloc.hpp"
#include "bloc/settings/settings_event.hpp"
#include "bloc/settings/settings_state.hpp"

namespace sopora {

class SettingsService;
class ThemeService;

class SettingsBloc : public Bloc<SettingsState, SettingsEvent> {
    Q_OBJECT

public:
    SettingsBloc(SettingsService& settingsService, ThemeService& themeService, QObject* parent = nullptr);

private:
    QCoro::Task<void> _onLoadSettings(OnLoadSettings event);
    QCoro::Task<void> _onChangeTheme(OnChangeTheme event);
    QCoro::Task<void> _onChangePort(OnChangePort event);

    SettingsService& _settingsService;
    ThemeService& _themeService;
};

}  // namespace sopora
