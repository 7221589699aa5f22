#pragma once
// Carries out what the tray asks: brings the window back (restarting network monitoring), starts and stops the
// server through its state holder, and quits after the close dialog said so. It keeps the tray menu's texts in
// the interface language, rebuilding the menu once per change of language, and the tooltip's wake line in step
// with the wake check. It wraps the home content.

#include "models/tray_action.hpp"
#include "presentation/app/window_services.hpp"
#include "presentation/bloc_types.hpp"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

namespace sopora {

class TrayService;

// How long a hidden start waits for a tray that is not there yet before it puts the window on the task bar.
inline constexpr std::chrono::milliseconds kLateTrayBound{10000};

// Hides `window` to the tray. When the tray has no icon yet (a log-on start can beat the panel), the tray gets
// until `bound` to take it; if it has not by then, the window is shown minimised, so the user is never left with
// nothing on screen.
void hideToTray(QWidget& window, TrayService& tray, std::chrono::milliseconds bound = kLateTrayBound);

class TrayWrapper : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of `home`.
    TrayWrapper(QWidget* home, const WindowServices& services, ServerBlocBase& serverBloc, bool standalone,
                QWidget* parent = nullptr);
    ~TrayWrapper() override;

    // _showWindow: monitoring restarts, then the window is shown (restored if minimized), raised and focused.
    void showWindow();
    // _confirmExit: shows the window and asks; only "close anyway" stops the embedded server (never the
    // standalone one), removes the tray icon and ends the process with code 0.
    QCoro::Task<void> confirmExit();
    // The close button where there is no tray to hide to: asks as confirmExit does; "keep open" minimises the
    // window to the task bar, where it stays reachable while the server goes on serving.
    QCoro::Task<void> confirmCloseWithoutTray();
    // Ends the application without asking, as a confirmed exit does: when it is ended from outside.
    QCoro::Task<void> quit();

    QWidget* home() const { return _home; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _onAction(TrayAction action);
    void _updateTrayLabelsIfLocaleChanged();
    void _updateTrayLabels();
    void _updateTrayToolTip();
    QCoro::Task<bool> _ask();

    QWidget* _home;
    WindowServices _services;
    ServerBlocBase& _serverBloc;
    bool _standalone;
    std::optional<QString> _trayLocale;
    bool _asking = false;
    bool _quitting = false;
};

}  // namespace sopora
