#include "platform/tray_icon.hpp"

namespace sopora::platform {

namespace {

// A process without a GUI has no tray.
class NoTrayIcon : public TrayIcon {
public:
    bool isAvailable() const override { return false; }
    void show(const QString& /*iconResource*/, const QString& /*tooltip*/, QMenu* /*menu*/) override {}
    void remove() override {}
    bool isShown() const override { return false; }
};

}  // namespace

template <>
TrayIcon& Seam<TrayIcon>::systemDefault() {
    static NoTrayIcon icon;
    return icon;
}

}  // namespace sopora::platform
