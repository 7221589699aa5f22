#include "core/di/dependencies.hpp"

#include "core/app_mode_service.hpp"
#include "keystal/di/service_registry.hpp"
#include "keystal/services/guides_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "services/markdown_viewer_service.hpp"
#include "services/settings_service.hpp"

namespace sopora {

QCoro::Task<void> configureDependencies() {
    auto& registry = keystal::ServiceRegistry::instance();
    auto& logger = registry.get<keystal::LoggerService>();
    auto& prefs = registry.get<keystal::PreferenceStore>();

    // Also creates keystal's GuidesService and, through it, RemoteConfigService.
    registry.registerInstance<MarkdownViewerService>(
        std::make_shared<MarkdownViewerService>(logger, registry.get<keystal::GuidesService>()));
    // DocsService and ThemeService register here.
    registry.registerInstance<AppModeService>(std::make_shared<AppModeService>(logger));
    // CommandService, ServerProcessService, TrayService, UpdateService, VpnService, NetworkInfoService,
    // AutoStartService and TcpServerService register here, in that order.
    registry.registerInstance<SettingsService>(
        std::make_shared<SettingsService>(logger, prefs, registry.get<AppModeService>()));
    co_return;
}

}  // namespace sopora
