#pragma once
// What the application view needs for its window and tray duties: the tray, network monitoring, the server to stop
// on exit, the interface language to label the tray in, the wake check its tooltip sums up, the way to end the process,
// and what the start-up notices read. The composition root fills it; views that run without a window of their own (page
// tests, screenshots) go without.

#include "models/update_info.hpp"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace keystal {
class LocalizationLayer;
}

namespace sopora {

class NetworkInfoService;
class PowerGate;
class SettingsService;
class TcpServerService;
class TrayService;
class WakeCheckService;

// Asks for the latest published version; nullopt when the check failed or gave no answer.
using UpdateCheck = std::function<QCoro::Task<std::optional<UpdateInfo>>()>;

struct WindowServices {
    TrayService& tray;
    NetworkInfoService& network;
    TcpServerService& server;
    // Null where no localisation layer runs: the tray keeps the texts it has.
    keystal::LocalizationLayer* localization = nullptr;
    // Ends the event loop with an exit code; QCoreApplication::exit when empty.
    std::function<void(int code)> exitApp;

    // The start-up notices; each one whose source is absent is left out.
    // The one-time migration notice reads and stores its flag here.
    SettingsService* settings = nullptr;
    // The translation file that failed to load, if one did.
    std::function<std::optional<QString>()> translationLoadError;
    // The update check of the home view (UpdateService). Empty: no update notice at start.
    UpdateCheck checkForUpdate;
    // The grace period before power actions; its countdown is shown over the window. Null: none shown.
    PowerGate* powerGate = nullptr;
    // The wake check whose summary the tray's tooltip carries. Null: the tooltip names the app only.
    WakeCheckService* wake = nullptr;
};

}  // namespace sopora
