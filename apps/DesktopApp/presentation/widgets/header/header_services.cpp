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

namespace sopora {

namespace {

template <typename T>
T* registered() {
    auto& registry = keystal::ServiceRegistry::instance();
    return registry.isRegistered<T>() ? &registry.get<T>() : nullptr;
}

}  // namespace

HeaderServices HeaderServices::fromRegistry() {
    keystal::LocalizationService* localization = registered<keystal::LocalizationService>();
    return {
        .docs = registered<DocsService>(),
        .updates = registered<UpdateService>(),
        .appMode = registered<AppModeService>(),
        .autoStart = registered<AutoStartService>(),
        .security = registered<SecurityService>(),
        .powerGate = registered<PowerGate>(),
        .mqttLink = registered<MqttLinkService>(),
        .localization = localization != nullptr ? &localization->layer() : nullptr,
        .logger = registered<keystal::LoggerService>(),
    };
}

}  // namespace sopora
