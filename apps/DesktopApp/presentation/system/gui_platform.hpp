#pragma once
// The platform's facilities that need the GUI (the tray icon, the browser), provided to the layers below for the
// life of this object. The composition root makes one after the application object and before any service.

#include "platform/tray_icon.hpp"
#include "platform/url_opener.hpp"
#include "presentation/system/desktop_url_opener.hpp"
#include "presentation/system/system_tray_icon.hpp"

namespace sopora {

class GuiPlatform {
public:
    GuiPlatform() = default;
    GuiPlatform(const GuiPlatform&) = delete;
    GuiPlatform& operator=(const GuiPlatform&) = delete;

private:
    SystemTrayIcon _trayIcon;
    DesktopUrlOpener _urlOpener;
    platform::Seam<platform::TrayIcon>::Provided _providedTrayIcon{_trayIcon};
    platform::Seam<platform::UrlOpener>::Provided _providedUrlOpener{_urlOpener};
};

}  // namespace sopora
