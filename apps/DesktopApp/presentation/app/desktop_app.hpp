#pragma once
// The application view: the title, the light or dark theme chosen in the settings state (a change cross-fades the
// whole window over 200 ms), the home content inside the tray wrapper, and the tray menu kept in step with the
// server status. Once attached to its window it keeps the window from closing: the window hides to the tray and
// network monitoring stops; where there is no tray the close dialog asks instead. Focus on the shown window
// restarts the monitoring.

#include "models/server_status.hpp"
#include "presentation/app/window_services.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/header/header_services.hpp"

#include <QString>
#include <QWidget>

#include <optional>

namespace keystal {
struct ThemeData;
}

namespace sopora {

class AppHome;
class TrayWrapper;

class DesktopApp : public QWidget {
    Q_OBJECT

public:
    static constexpr int kThemeFadeMs = 200;

    // `services` may be null where the view has no window of its own (page tests, screenshots); it is copied.
    DesktopApp(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, const HeaderServices& headerServices,
               const WindowServices* services, bool standalone, QWidget* parent = nullptr);
    ~DesktopApp() override;

    const QString& title() const { return _title; }
    AppHome* home() const { return _home; }
    // Null without services.
    TrayWrapper* trayWrapper() const { return _trayWrapper; }

    // _setupWindowPreventClose: from now on the top-level window holding this view reports its close request
    // and its focus here. Call once the view sits in its window.
    void attachToWindow();

    // The theme for a theme choice; "system" follows the desktop's colour scheme.
    static const keystal::ThemeData& themeFor(ThemeMode mode);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _applySettings();
    void _syncTray();
    void _crossFade();
    void _onWindowClose();
    void _onWindowFocus();

    ServerBlocBase& _serverBloc;
    SettingsBlocBase& _settingsBloc;
    std::optional<WindowServices> _services;
    QString _title;
    AppHome* _home;
    TrayWrapper* _trayWrapper = nullptr;
    QWidget* _window = nullptr;
    std::optional<bool> _appliedDark;
    std::optional<ServerStatus> _trayStatus;
};

}  // namespace sopora
