#pragma once
// The start-up sequence: initialises the logger, then every service one after the other, each step guarded so
// that a failing service is logged and the next one still runs.

#include <QCoro/QCoroTask>
#include <QString>

#include <span>

namespace keystal {
class LoggerService;
}

namespace sopora {

class StartupService {
public:
    // Throws only when the logger itself cannot be looked up or initialised.
    static QCoro::Task<void> init();

protected:
    using Step = QCoro::Task<void> (*)();

    // The steps in their fixed order: the operation mode is detected before anything that depends on it.
    static std::span<const Step> _steps();

    static QCoro::Task<void> _safeInit(keystal::LoggerService& logger, Step step);

    static QCoro::Task<void> _initFirebaseCore();
    static QCoro::Task<void> _initFirebaseCrashlytics();
    // One step: GuidesService.init runs only when RemoteConfigService.init succeeded.
    static QCoro::Task<void> _initRemoteConfig();
    static QCoro::Task<void> _initLocalizationService();
    static QCoro::Task<void> _initSettingsService();
    static QCoro::Task<void> _initSecurityService();
    static QCoro::Task<void> _initAppModeService();
    static QCoro::Task<void> _initThemeService();
    static QCoro::Task<void> _initVpnService();
    static QCoro::Task<void> _initNetworkInfoService();
    static QCoro::Task<void> _initWakeCheckService();
    static QCoro::Task<void> _initCommandService();
    static QCoro::Task<void> _initTcpServerService();
    static QCoro::Task<void> _initMqttLinkService();
    // After the MQTT link, so that a link that tells the network of power events is there to listen.
    static QCoro::Task<void> _initPowerEventsService();
    static QCoro::Task<void> _initTrayService();
    static QCoro::Task<void> _initAutoStartService();
    static QCoro::Task<void> _initUpdateService();
};

}  // namespace sopora
