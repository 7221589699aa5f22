/*
 * Initialises the registered services one after another from a fixed table of steps. init()
 * prepares the logger, then passes each step to _safeInit(), which awaits it and turns an
 * exception into a log line, so one failing service does not keep the later ones from starting.
 * The steps fetch their service from the registry when they run, so configureDependencies() must
 * have finished first.
 */
#include "app/startup_service.hpp"

#include "core/app_mode_service.hpp"
#include "keystal/di/service_registry.hpp"
#include "keystal/services/firebase_crashlytics_service.hpp"
#include "keystal/services/firebase_service.hpp"
#include "keystal/services/guides_service.hpp"
#include "keystal/services/localization_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/services/remote_config_service.hpp"
#include "keystal/util/error_text.hpp"
#include "presentation/tray/tray_service.hpp"
#include "services/auto_start_service.hpp"
#include "services/command_service.hpp"
#include "services/mqtt_link_service.hpp"
#include "services/network_info_service.hpp"
#include "services/power_events_service.hpp"
#include "services/security_service.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"
#include "services/theme_service.hpp"
#include "services/update_service.hpp"
#include "services/vpn_service.hpp"
#include "services/wake_check_service.hpp"

#include <array>

namespace sopora {

namespace {

const QString kTag = QStringLiteral("StartupService");

// Meant to be called inside a step, where a lookup that throws is logged like a failed
// initialisation instead of ending the sequence.
template <typename T>
T& lookup() {
    return keystal::ServiceRegistry::instance().get<T>();
}

}  // namespace

QCoro::Task<void> StartupService::init() {
    keystal::LoggerService& logger = lookup<keystal::LoggerService>();
    // Not covered by _safeInit(), which needs the logger to report anything. An exception here
    // leaves init() before a single step has run, and Bootstrap::init prints it.
    co_await logger.init();
    logger.log(QStringLiteral("🚀 Initializing services..."), kTag, keystal::LogLevel::info);
    for (const Step step : _steps()) {
        // Awaited inside the loop, so a step has finished or failed before the next one begins.
        co_await _safeInit(logger, step);
    }
    // Also reached when steps have failed; their error lines stand before this one.
    logger.log(QStringLiteral("🎉 All services initialized"), kTag, keystal::LogLevel::success);
}

// The span points into a static array, so it stays valid after the return.
std::span<const StartupService::Step> StartupService::_steps() {
    // The size has to match the list: an extra entry does not compile, but a missing one would
    // leave a null pointer that the loop then calls. The order differs from the registrations, for
    // example SettingsService is initialised before the AppModeService and SecurityService it was
    // built with.
    static constexpr std::array<Step, 18> kSteps{
        &StartupService::_initFirebaseCore,       &StartupService::_initFirebaseCrashlytics,
        &StartupService::_initRemoteConfig,       &StartupService::_initLocalizationService,
        &StartupService::_initSettingsService,    &StartupService::_initSecurityService,
        &StartupService::_initAppModeService,     &StartupService::_initThemeService,
        &StartupService::_initVpnService,         &StartupService::_initNetworkInfoService,
        &StartupService::_initWakeCheckService,   &StartupService::_initCommandService,
        &StartupService::_initTcpServerService,   &StartupService::_initMqttLinkService,
        &StartupService::_initPowerEventsService, &StartupService::_initTrayService,
        &StartupService::_initAutoStartService,   &StartupService::_initUpdateService,
    };
    return kSteps;
}

// Both the call and the wait are inside the try block, so a step's exception is caught whether it
// comes before or after a suspension.
QCoro::Task<void> StartupService::_safeInit(keystal::LoggerService& logger, Step step) {
    QString failure;
    try {
        co_await step();
        co_return;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    // C++ exceptions carry no stack trace, so the line holds the error's text alone.
    logger.log(QStringLiteral("❌ Error initializing: ") + failure, kTag, keystal::LogLevel::error);
}

QCoro::Task<void> StartupService::_initFirebaseCore() {
    co_await lookup<keystal::FirebaseService>().init();
}

QCoro::Task<void> StartupService::_initFirebaseCrashlytics() {
    co_await lookup<keystal::FirebaseCrashlyticsService>().init();
}

// Two services share this step: if RemoteConfigService fails, GuidesService is not initialised
// either, and a single error line covers both.
QCoro::Task<void> StartupService::_initRemoteConfig() {
    co_await lookup<keystal::RemoteConfigService>().init();
    co_await lookup<keystal::GuidesService>().init();
}

QCoro::Task<void> StartupService::_initLocalizationService() {
    co_await lookup<keystal::LocalizationService>().init();
}

QCoro::Task<void> StartupService::_initSettingsService() {
    co_await lookup<SettingsService>().init();
}

QCoro::Task<void> StartupService::_initSecurityService() {
    co_await lookup<SecurityService>().init();
}

// Bootstrap::init asks this service for the mode once the whole sequence is over.
QCoro::Task<void> StartupService::_initAppModeService() {
    co_await lookup<AppModeService>().init();
}

QCoro::Task<void> StartupService::_initThemeService() {
    co_await lookup<ThemeService>().init();
}

QCoro::Task<void> StartupService::_initVpnService() {
    co_await lookup<VpnService>().init();
}

QCoro::Task<void> StartupService::_initNetworkInfoService() {
    co_await lookup<NetworkInfoService>().init();
}

QCoro::Task<void> StartupService::_initWakeCheckService() {
    co_await lookup<WakeCheckService>().init();
}

QCoro::Task<void> StartupService::_initCommandService() {
    co_await lookup<CommandService>().init();
}

// Runs before the MQTT and power event steps, whose log lines are delivered to this service.
QCoro::Task<void> StartupService::_initTcpServerService() {
    co_await lookup<TcpServerService>().init();
}

QCoro::Task<void> StartupService::_initMqttLinkService() {
    co_await lookup<MqttLinkService>().init();
}

QCoro::Task<void> StartupService::_initPowerEventsService() {
    co_await lookup<PowerEventsService>().init();
}

// Has to be done before the start-up behaviour, which asks the tray whether it has an icon.
QCoro::Task<void> StartupService::_initTrayService() {
    co_await lookup<TrayService>().init();
}

// Precedes the fallback in Bootstrap, which asks this service whether start at log-on is enabled.
QCoro::Task<void> StartupService::_initAutoStartService() {
    co_await lookup<AutoStartService>().init();
}

// As the last step it delays no other service, though Bootstrap::init still waits for it.
QCoro::Task<void> StartupService::_initUpdateService() {
    co_await lookup<UpdateService>().init();
}

}  // namespace sopora
