#pragma once
// The grace period on screen: while an accepted power action counts down, a dialog over the window shows the
// seconds left and "Cancel". The window is brought forward for it, also from the tray, because the user can only
// cancel what they see.

#include "presentation/widgets/dialogs/desktop_dialog.hpp"

#include <QLabel>
#include <QObject>
#include <QPointer>

#include <functional>

namespace sopora {

class PowerGate;

class PowerCountdown : public QObject {
    Q_OBJECT

public:
    // `host`: the widget whose window shows the dialog. `showWindow`: brings that window forward.
    PowerCountdown(PowerGate& gate, QWidget* host, std::function<void()> showWindow);

    // The open dialog, or null.
    DesktopDialog* dialog() const { return _dialog; }

private:
    void _onChanged();
    QString _remainingText() const;

    PowerGate& _gate;
    QWidget* _host;
    std::function<void()> _showWindow;
    QPointer<DesktopDialog> _dialog;
    QPointer<QLabel> _remaining;
};

}  // namespace sopora
