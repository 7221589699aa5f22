#pragma once
// The system's notification-area icon, on QSystemTrayIcon: the real TrayIcon, which the composition root provides
// through GuiPlatform.

#include "platform/tray_icon.hpp"

class QSystemTrayIcon;

namespace sopora {

class SystemTrayIcon : public platform::TrayIcon {
    Q_OBJECT

public:
    SystemTrayIcon() = default;
    ~SystemTrayIcon() override;

    bool isAvailable() const override;
    void show(const QString& iconResource, const QString& tooltip, QMenu* menu) override;
    void remove() override;
    bool isShown() const override { return _icon != nullptr; }

private:
    QSystemTrayIcon* _icon = nullptr;
};

}  // namespace sopora
