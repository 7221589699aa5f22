/*
 * Fills the process-wide registry with services that are looked up by type. The preference store
 * is opened during the call, while the lazy services are recorded as factories that fetch their
 * own dependencies from the registry on first lookup. The coroutine then waits for the navigation
 * mode service, so await it before looking that service up.
 */
#include "keystal/di/keystal_dependencies.hpp"

#include "keystal/di/service_registry.hpp"
#include "keystal/services/firebase_crashlytics_service.hpp"
#include "keystal/services/firebase_service.hpp"
#include "keystal/services/guides_service.hpp"
#include "keystal/services/localization_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/services/navigation_mode_service.hpp"
#include "keystal/services/remote_config_service.hpp"
#include "keystal/storage/preference_store.hpp"

namespace keystal {

QCoro::Task<void> configureKeystalDependencies(KeystalConfig config, PreferenceStoreOpener openPreferences) {
    auto& registry = ServiceRegistry::instance();

    registry.registerInstance<PreferenceStore>(
        openPreferences ? openPreferences()
                        : PreferenceStore::openUserStore(config.organizationName, config.applicationName));

    registry.registerLazy<LoggerService>([] { return std::make_shared<LoggerService>(); });

    // The factory may run long after this coroutine has ended, so it captures its own copy of the
    // provider instead of referring to config.
    registry.registerLazy<FirebaseService>([provider = config.optionsProvider] {
        return std::make_shared<FirebaseService>(ServiceRegistry::instance().get<LoggerService>(), provider);
    });
    registry.registerLazy<FirebaseCrashlyticsService>(
        [] { return std::make_shared<FirebaseCrashlyticsService>(ServiceRegistry::instance().get<LoggerService>()); });
    registry.registerLazy<RemoteConfigService>(
        [] { return std::make_shared<RemoteConfigService>(ServiceRegistry::instance().get<LoggerService>()); });
    registry.registerLazy<GuidesService>([] {
        auto& r = ServiceRegistry::instance();
        auto& logger = r.get<LoggerService>();
        // The result is not needed here; the lookup gets the remote config service created before
        // this one, so the registry also releases it later.
        r.get<RemoteConfigService>();
        return std::make_shared<GuidesService>(logger);
    });
    registry.registerLazy<LocalizationService>(
        [locales = config.supportedLocales, fallback = config.fallbackLocale, path = config.translationsPath] {
            auto& r = ServiceRegistry::instance();
            return std::make_shared<LocalizationService>(
                r.get<LoggerService>(), locales, fallback, r.get<PreferenceStore>(),
                path.isEmpty() ? LocalizationService::kDefaultTranslationsPath : path);
        });

    registry.registerAsync<NavigationModeService>(
        [] { return NavigationModeService::setup(ServiceRegistry::instance().get<LoggerService>()); });
    // A lookup before the factory has finished throws ServiceNotReady; a failed setup is rethrown
    // here to the awaiting caller.
    co_await registry.ready<NavigationModeService>();
}

}  // namespace keystal
