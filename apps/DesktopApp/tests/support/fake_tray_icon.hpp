#pragma once
// A tray icon that records what the service does with it and lets the test click it; whether the desktop has a
// tray at all is the test's choice.

#include "platform/tray_icon.hpp"

namespace sopora::testing {

class FakeTrayIcon : public platform::TrayIcon {
    Q_OBJECT

public:
    explicit FakeTrayIcon(bool available = true) : _available(available) {}

    bool isAvailable() const override { return _available; }
    void show(const QIcon& /*icon*/, const QString& tooltip, QMenu* menu) override {
        _shown = true;
        this->tooltip = tooltip;
        this->menu = menu;
    }
    void remove() override { _shown = false; }
    bool isShown() const override { return _shown; }

    void leftClick() { emit leftClicked(); }

    QString tooltip;
    QMenu* menu = nullptr;

private:
    bool _available;
    bool _shown = false;
};

}  // namespace sopora::testing
