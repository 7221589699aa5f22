/*
 * Collects the services the header and its popups work with from the application-wide registry
 * into one bundle. The bundle holds only references and pointers, so copying it is cheap, but the
 * services must outlive everyone who keeps a copy.
 */
#include "presentation/widgets/header/header_services.hpp"

#include "core/app_mode_service.hpp"
#include "keystal/di/service_registry.hpp"
#include "keystal/services/localization_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "services/auto_start_service.hpp"
#include "services/docs_service.hpp"
#include "services/mqtt_link_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "services/update_service.hpp"
#include "services/wake_check_service.hpp"

namespace sopora {

HeaderServices HeaderServices::fromRegistry() {
    auto& registry = keystal::ServiceRegistry::instance();
    // The first seven services and the logger are fetched outright. The two optional ones are
    // asked for with isRegistered first, so that a missing one gives a null pointer, which users
    // of the bundle have to check.
    return {
        .docs = registry.get<DocsService>(),
        .updates = registry.get<UpdateService>(),
        .appMode = registry.get<AppModeService>(),
        .autoStart = registry.get<AutoStartService>(),
        .security = registry.get<SecurityService>(),
        .powerGate = registry.get<PowerGate>(),
        .mqttLink = registry.get<MqttLinkService>(),
        .logger = registry.get<keystal::LoggerService>(),
        .localization = registry.isRegistered<keystal::LocalizationService>()
                            ? &registry.get<keystal::LocalizationService>().layer()
                            : nullptr,
        .wake = registry.isRegistered<WakeCheckService>() ? &registry.get<WakeCheckService>() : nullptr,
    };
}

}  // namespace sopora
