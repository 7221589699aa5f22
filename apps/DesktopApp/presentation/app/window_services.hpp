#pragma once
// What the application view needs for its window and tray duties: the tray, network monitoring, the server to stop
// on exit, the interface language to label the tray in, and the way to end the process. The composition root
// fills it; views that run without a window of their own (page tests, screenshots) go without.

#include <functional>

namespace keystal {
class LocalizationLayer;
}

namespace sopora {

class NetworkInfoService;
class TcpServerService;
class TrayService;

struct WindowServices {
    TrayService& tray;
    NetworkInfoService& network;
    TcpServerService& server;
    // Null where no localisation layer runs: the tray keeps the texts it has.
    keystal::LocalizationLayer* localization = nullptr;
    // Ends the event loop with an exit code; QCoreApplication::exit when empty.
    std::function<void(int code)> exitApp;
};

}  // namespace sopora
