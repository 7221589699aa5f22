#pragma once
// The application view: the title, the light or dark theme chosen in the settings state (a change cross-fades the
// whole window over 200 ms), the home content, and the tray menu kept in step with the server status.

#include "models/server_status.hpp"
#include "presentation/bloc_types.hpp"

#include <QString>
#include <QWidget>

#include <optional>

namespace keystal {
struct ThemeData;
}

namespace sopora {

class TrayService;
class AppHome;

class DesktopApp : public QWidget {
    Q_OBJECT

public:
    static constexpr int kThemeFadeMs = 200;

    // `trayService` may be null where there is no tray (tests, screenshots).
    DesktopApp(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, TrayService* trayService, bool standalone,
               QWidget* parent = nullptr);

    const QString& title() const { return _title; }
    AppHome* home() const { return _home; }

    // The theme for a theme choice; "system" follows the desktop's colour scheme.
    static const keystal::ThemeData& themeFor(ThemeMode mode);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _applySettings();
    void _syncTray();
    void _crossFade();

    ServerBlocBase& _serverBloc;
    SettingsBlocBase& _settingsBloc;
    TrayService* _trayService;
    QString _title;
    AppHome* _home;
    std::optional<bool> _appliedDark;
    std::optional<ServerStatus> _trayStatus;
};

}  // namespace sopora
