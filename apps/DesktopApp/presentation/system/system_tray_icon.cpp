/*
 * Wraps one QSystemTrayIcon that is created on the first show and reused by later ones, which
 * refresh its image, tooltip and menu. A non-null pointer is what counts as shown, so removal has
 * to delete the object and not just hide it.
 */
#include "presentation/system/system_tray_icon.hpp"

#include <QIcon>
#include <QSystemTrayIcon>

#include <utility>

namespace sopora {

SystemTrayIcon::~SystemTrayIcon() {
    remove();
}

bool SystemTrayIcon::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayIcon::show(const QString& iconResource, const QString& tooltip, QMenu* menu) {
    if (_icon == nullptr) {
        _icon = new QSystemTrayIcon(this);
        connect(_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A right click opens the context menu by itself, without raising the window.
            if (reason == QSystemTrayIcon::Trigger) {
                emit leftClicked();
            }
        });
    }
    _icon->setIcon(QIcon(iconResource));
    _icon->setToolTip(tooltip);
    _icon->setContextMenu(menu);
    _icon->show();
}

void SystemTrayIcon::remove() {
    if (_icon != nullptr) {
        _icon->hide();
        // The pointer is cleared before the delete runs, so a repeated remove finds nothing to do.
        delete std::exchange(_icon, nullptr);
    }
}

}  // namespace sopora
