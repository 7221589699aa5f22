#pragma once
// The services the header and its popups work with. Each may be absent (a screen rendered without the full
// application, as in the screenshots); the part that needs it then does nothing.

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

struct HeaderServices {
    DocsService* docs = nullptr;
    UpdateService* updates = nullptr;
    AppModeService* appMode = nullptr;
    AutoStartService* autoStart = nullptr;
    SecurityService* security = nullptr;
    PowerGate* powerGate = nullptr;
    MqttLinkService* mqttLink = nullptr;
    keystal::LocalizationLayer* localization = nullptr;
    keystal::LoggerService* logger = nullptr;

    // Those registered in the application's service registry.
    static HeaderServices fromRegistry();
};

}  // namespace sopora
