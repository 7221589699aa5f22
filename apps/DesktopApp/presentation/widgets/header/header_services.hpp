#pragma once
// The services the header, its popups and the main card work with. The application always has each of them; only
// the localisation layer may be missing (a view rendered with fixed texts, as the widget tests do), and then the
// interface language reads as English. The wake check is missing where no such service was registered.

namespace keystal {
class LocalizationLayer;
class LoggerService;
}  // namespace keystal

namespace sopora {

class AppModeService;
class AutoStartService;
class DocsService;
class MqttLinkService;
class PowerGate;
class SecurityService;
class UpdateService;
class WakeCheckService;

struct HeaderServices {
    DocsService& docs;
    UpdateService& updates;
    AppModeService& appMode;
    AutoStartService& autoStart;
    SecurityService& security;
    PowerGate& powerGate;
    MqttLinkService& mqttLink;
    keystal::LoggerService& logger;
    keystal::LocalizationLayer* localization = nullptr;
    // Null: the main card shows no wake line.
    WakeCheckService* wake = nullptr;

    // Those registered in the application's service registry; throws when one of them is not.
    static HeaderServices fromRegistry();
};

}  // namespace sopora
