#pragma once
// The notification-area icon as the desktop offers it: whether there is a tray at all, showing the icon with its
// tooltip and context menu (the right button opens the menu by itself), a left click on it, and its removal.
// The system's own needs the GUI: it lives in presentation/ and the composition root provides it; without it (a
// process with no GUI) there is no tray. Tests install a fake with ScopedTrayIcon.

#include "platform/seam.hpp"

#include <QObject>
#include <QString>

class QMenu;

namespace sopora::platform {

class TrayIcon : public QObject, public Seam<TrayIcon> {
    Q_OBJECT

public:
    // Whether the desktop has a tray to put an icon in; many Linux desktops have none.
    virtual bool isAvailable() const = 0;
    // Shows the icon drawn by the resource `iconResource` (":/..."); `menu` stays owned by the caller and must
    // outlive the icon or its removal.
    virtual void show(const QString& iconResource, const QString& tooltip, QMenu* menu) = 0;
    virtual void remove() = 0;
    virtual bool isShown() const = 0;

signals:
    void leftClicked();
};

template <>
TrayIcon& Seam<TrayIcon>::systemDefault();

// Makes a fake the current TrayIcon for the life of this object.
using ScopedTrayIcon = Seam<TrayIcon>::Scoped;

}  // namespace sopora::platform
