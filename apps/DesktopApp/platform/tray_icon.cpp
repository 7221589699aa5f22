#include "platform/tray_icon.hpp"

#include <QSystemTrayIcon>

#include <utility>

namespace sopora::platform {

namespace {

class SystemTrayIcon : public TrayIcon {
public:
    ~SystemTrayIcon() override { remove(); }

    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void show(const QIcon& icon, const QString& tooltip, QMenu* menu) override {
        if (_icon == nullptr) {
            _icon = new QSystemTrayIcon(this);
            connect(_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
                // A right click opens the context menu by itself, without raising the window.
                if (reason == QSystemTrayIcon::Trigger) {
                    emit leftClicked();
                }
            });
        }
        _icon->setIcon(icon);
        _icon->setToolTip(tooltip);
        _icon->setContextMenu(menu);
        _icon->show();
    }

    void remove() override {
        if (_icon != nullptr) {
            _icon->hide();
            delete std::exchange(_icon, nullptr);
        }
    }

    bool isShown() const override { return _icon != nullptr; }

private:
    QSystemTrayIcon* _icon = nullptr;
};

}  // namespace

std::unique_ptr<TrayIcon> makeSystemTrayIcon() {
    return std::make_unique<SystemTrayIcon>();
}

}  // namespace sopora::platform
