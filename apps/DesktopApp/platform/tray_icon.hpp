#pragma once
// The notification-area icon as the desktop offers it: whether there is a tray at all, showing the icon with its
// tooltip and context menu (the right button opens the menu by itself), a left click on it, and its removal.
// The system's own is made by makeSystemTrayIcon; tests put a fake in its place.

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;

namespace sopora::platform {

class TrayIcon : public QObject {
    Q_OBJECT

public:
    // Whether the desktop has a tray to put an icon in; many Linux desktops have none.
    virtual bool isAvailable() const = 0;
    // Shows the icon; `menu` stays owned by the caller and must outlive the icon or its removal.
    virtual void show(const QIcon& icon, const QString& tooltip, QMenu* menu) = 0;
    virtual void remove() = 0;
    virtual bool isShown() const = 0;

signals:
    void leftClicked();
};

std::unique_ptr<TrayIcon> makeSystemTrayIcon();

}  // namespace sopora::platform
