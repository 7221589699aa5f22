/*
 * Builds the application's services and puts them in the shared registry, from which later
 * constructors fetch the earlier ones. The order of the statements is therefore part of the logic:
 * a service may move up only as far as the last one it asks for. SettingsService is the exception,
 * since TcpServerService reaches it through a function called later. Log lines from the MQTT and
 * power event services are wired to TcpServerService here, before StartupService initialises them.
 */
#include "app/di/dependencies.hpp"

#include "core/app_mode_service.hpp"
#include "core/desktop_config.hpp"
#include "keystal/di/service_registry.hpp"
#include "keystal/services/guides_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/services/remote_config_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "platform/auto_start_backend.hpp"
#include "platform/host_system.hpp"
#include "platform/power_events.hpp"
#include "platform/server_process_backend.hpp"
#include "presentation/tray/tray_service.hpp"
#include "services/auto_start_service.hpp"
#include "services/command_service.hpp"
#include "services/docs_service.hpp"
#include "services/markdown_viewer_service.hpp"
#include "services/mqtt_link_service.hpp"
#include "services/network_info_service.hpp"
#include "services/power_events_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "services/server_process_service.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"
#include "services/theme_service.hpp"
#include "services/update_service.hpp"
#include "services/vpn_service.hpp"
#include "services/wake_check_service.hpp"

#include <QSysInfo>

#include <optional>

namespace sopora {

// Needs keystal's registrations to be complete. If a constructor throws, the services registered
// before it stay in the registry and the exception travels through Bootstrap::init to runMain,
// which shows the fallback window.
QCoro::Task<void> configureDependencies() {
    auto& registry = keystal::ServiceRegistry::instance();
    auto& logger = registry.get<keystal::LoggerService>();
    auto& prefs = registry.get<keystal::PreferenceStore>();

    // Also creates keystal's GuidesService and, through it, RemoteConfigService.
    registry.registerInstance<MarkdownViewerService>(
        std::make_shared<MarkdownViewerService>(logger, registry.get<keystal::GuidesService>()));
    registry.registerInstance<DocsService>(std::make_shared<DocsService>(
        registry.get<keystal::RemoteConfigService>(), logger, productLinks().webSite, productLinks().docsPath));
    registry.registerInstance<ThemeService>(std::make_shared<ThemeService>(logger, prefs));
    // The standalone server, found once by the one rule: the mode, its supervision and its start at boot use this.
    const platform::HostSystem& host = platform::HostSystem::current();
    // Empty when no server was found. AppModeService receives this result itself, while the
    // services that need a path get the one derived on the next line.
    const std::optional<QString> serverFound = AppModeService::locateServer(host);
    // Computed once and handed to both ServerProcessService and AutoStartService, so that
    // supervision and start at boot refer to the same file.
    const QString serverPath = AppModeService::expectedServerPath(host, serverFound);
    registry.registerInstance<AppModeService>(std::make_shared<AppModeService>(logger, serverFound));
    registry.registerInstance<SecurityService>(std::make_shared<SecurityService>(logger, prefs));
    // Can be fetched only now that the service is registered; three later constructors share this
    // reference.
    auto& appMode = registry.get<AppModeService>();
    registry.registerInstance<CommandService>(std::make_shared<CommandService>(logger));
    // Takes CommandService from the registry, so it must follow it, and must itself precede the
    // TCP, MQTT and power event services, which are all given this same gate.
    registry.registerInstance<PowerGate>(std::make_shared<PowerGate>(logger, registry.get<CommandService>(), prefs));
    registry.registerInstance<ServerProcessService>(std::make_shared<ServerProcessService>(
        logger, serverPath, platform::serverLogFilePath(host), platform::ServerProcessBackend::current()));
    registry.registerInstance<TrayService>(std::make_shared<TrayService>(logger));
    // appVersion is passed as a function here, not as its result; MqttLinkService below is given
    // the string instead.
    registry.registerInstance<UpdateService>(std::make_shared<UpdateService>(
        logger, UpdateService::kFallbackVersion, productLinks().versionFile(), UpdateService::kTimeout, appVersion));
    registry.registerInstance<VpnService>(std::make_shared<VpnService>(logger));
    // VpnService, NetworkInfoService and WakeCheckService form a chain in which each constructor
    // takes the one before it, so these three registrations cannot be reordered.
    registry.registerInstance<NetworkInfoService>(
        std::make_shared<NetworkInfoService>(logger, registry.get<VpnService>()));
    registry.registerInstance<WakeCheckService>(
        std::make_shared<WakeCheckService>(logger, registry.get<NetworkInfoService>()));
    // Has to exist before TcpServerService, which receives a direct reference to it among its
    // standalone dependencies.
    registry.registerInstance<AutoStartService>(
        std::make_shared<AutoStartService>(logger, appMode, prefs, platform::AutoStartBackend::current(), serverPath));
    // The settings are passed as a lookup because SettingsService is registered only at the end of
    // this function. Calling that lookup from the constructor would ask for a service that is not
    // there yet.
    registry.registerInstance<TcpServerService>(
        std::make_shared<TcpServerService>(logger, appMode, registry.get<ServerProcessService>(),
                                           registry.get<SecurityService>(), registry.get<PowerGate>(),
                                           StandaloneStartDependencies{
                                               .autoStart = registry.get<AutoStartService>(),
                                               // Registered right after this one.
                                               .settings = []() -> SettingsService& {
                                                   return keystal::ServiceRegistry::instance().get<SettingsService>();
                                               },
                                           }));
    // The MQTT link to Home Assistant: its commands pass the phone's gate, its lines join the on-screen log.
    registry.registerInstance<MqttLinkService>(
        std::make_shared<MqttLinkService>(logger, prefs, registry.get<SecurityService>(), registry.get<PowerGate>(),
                                          registry.get<WakeCheckService>(), QSysInfo::machineHostName(), appVersion()));
    // Needs both ends registered, hence its place after the two services. Connecting before any
    // init() runs means that lines emitted during initialisation are passed on too. Qt drops the
    // connection when either object is destroyed.
    QObject::connect(&registry.get<MqttLinkService>(), &MqttLinkService::logLine, &registry.get<TcpServerService>(),
                     &TcpServerService::addLogLine);
    // Sleep, shutdown and resume, whoever asked: its lines join the on-screen log too.
    registry.registerInstance<PowerEventsService>(
        std::make_shared<PowerEventsService>(logger, registry.get<PowerGate>(), platform::PowerEvents::current()));
    QObject::connect(&registry.get<PowerEventsService>(), &PowerEventsService::logLine,
                     &registry.get<TcpServerService>(), &TcpServerService::addLogLine);
    // Takes AppModeService and SecurityService as they were constructed; their init() steps have
    // not run at this point.
    registry.registerInstance<SettingsService>(
        std::make_shared<SettingsService>(logger, prefs, appMode, registry.get<SecurityService>()));
    // Nothing above is awaited, so the coroutine does not suspend between two registrations; this
    // statement is what makes the function a coroutine.
    co_return;
}

}  // namespace sopora
