#pragma once
// A tray icon that records what the service does with it and lets the test click it; whether the desktop has a
// tray at all is the test's choice. Installed as the current TrayIcon for the life of the object: a tray service
// made meanwhile uses it.

#include "platform/tray_icon.hpp"
#include "presentation/tray/tray_service.hpp"

#include <chrono>

namespace sopora::testing {

class FakeTrayIcon : public platform::TrayIcon {
    Q_OBJECT

public:
    explicit FakeTrayIcon(bool available = true) : _available(available) {}

    bool isAvailable() const override {
        ++availabilityChecks;
        return _available;
    }
    // A tray host that starts (or ends) after the app.
    void setAvailable(bool available) { _available = available; }
    void show(const QString& /*iconResource*/, const QString& tooltip, QMenu* menu) override {
        _shown = true;
        this->tooltip = tooltip;
        this->menu = menu;
    }
    void remove() override { _shown = false; }
    bool isShown() const override { return _shown; }

    void leftClick() { emit leftClicked(); }

    QString tooltip;
    QMenu* menu = nullptr;
    mutable int availabilityChecks = 0;

private:
    bool _available;
    bool _shown = false;
    platform::ScopedTrayIcon _installed{*this};
};

// The tray service looking for a late tray every few milliseconds instead of every second.
class QuickTrayService : public TrayService {
public:
    explicit QuickTrayService(keystal::LoggerService& logger) : TrayService(logger) {
        _trayRetryFast = std::chrono::milliseconds(10);
        _trayRetrySlow = std::chrono::milliseconds(10);
    }
};

}  // namespace sopora::testing
