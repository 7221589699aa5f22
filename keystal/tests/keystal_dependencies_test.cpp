/*
 * Checks the application's dependency registration against the process-wide ServiceRegistry: what
 * can be looked up afterwards, what already runs during registration, and how a failure to open
 * the preference store surfaces. runTask drives the registration coroutine to its end, a callback
 * supplies the store or throws, and log recorders capture the messages used as evidence. The
 * fixture empties the shared registry after each test.
 */
#include "keystal/di/keystal_dependencies.hpp"

#include "keystal/di/service_registry.hpp"
#include "keystal/locales/app_locales.hpp"
#include "keystal/services/firebase_service.hpp"
#include "keystal/services/guides_service.hpp"
#include "keystal/services/localization_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/services/navigation_mode_service.hpp"
#include "keystal/services/remote_config_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

using keystal::ServiceRegistry;
using keystal::testing::runTask;

namespace {

class KeystalDependencies : public ::testing::Test {
protected:
    // The registry outlives the test, and registering a type that is still present throws
    // ServiceAlreadyRegistered.
    void TearDown() override { ServiceRegistry::instance().reset(); }

    keystal::KeystalConfig config() const {
        return {nullptr,        keystal::AppLocales::supportedLocales(),
                {"en", "", ""}, "assets/translations",
                true,           "KeystalTests",
                "keystal_tests"};
    }

    keystal::testing::TempPreferenceStore prefs;
};

}  // namespace

TEST_F(KeystalDependencies, RegistersEveryServiceAndWaitsForTheNavigationMode) {
    // No logger exists yet, so this recorder hooks the default sink; one attached to the logger
    // afterwards would miss what is logged during registration.
    keystal::testing::LogRecorder recorder;
    runTask(keystal::configureKeystalDependencies(config(), [this] { return prefs.store(); }));

    auto& registry = ServiceRegistry::instance();
    // Compares addresses: the registry must hand out the very store that the callback returned.
    EXPECT_EQ(&registry.get<keystal::PreferenceStore>(), prefs.store().get());
    // These tests install no host handler, so the query fails, is logged once and leaves the
    // three-button mode.
    EXPECT_EQ(registry.get<keystal::NavigationModeService>().mode(), keystal::NavigationMode::threeButton);
    EXPECT_EQ(recorder.startingWith("Error detecting navigation mode: ").size(), 1u)
        << "the logger exists during registration: the navigation-mode factory already used it";

    EXPECT_EQ(registry.get<keystal::LocalizationService>().supportedLocales().size(), 11);
    runTask(registry.get<keystal::GuidesService>().init());
    EXPECT_EQ(recorder.messages().last(), "✅ Guides Service initialized");
    EXPECT_THROW(runTask(registry.get<keystal::FirebaseService>().init()), keystal::CloudPlatformUnavailable);
}

TEST_F(KeystalDependencies, RemoteConfigAnswersEmptyAndWarnsOnEveryCall) {
    runTask(keystal::configureKeystalDependencies(config(), [this] { return prefs.store(); }));
    auto& remote = ServiceRegistry::instance().get<keystal::RemoteConfigService>();
    // Attached after registration, so it sees just what the two lookups below log.
    keystal::testing::LogRecorder recorder(ServiceRegistry::instance().get<keystal::LoggerService>());
    EXPECT_EQ(remote.getString("docs_url"), "");
    EXPECT_EQ(remote.getString("anything"), "");
    EXPECT_EQ(recorder.startingWith("⚠️ Remote config not available, returning empty string").size(), 2u);
}

TEST_F(KeystalDependencies, AStoreThatCannotBeOpenedStopsTheRegistration) {
    const auto failingOpen = []() -> std::shared_ptr<keystal::PreferenceStore> {
        throw keystal::PreferenceStoreError("Cannot open the preference store: access denied");
    };
    EXPECT_THROW(runTask(keystal::configureKeystalDependencies(config(), failingOpen)), keystal::PreferenceStoreError);
    // The failure must not leave even the logger registered.
    EXPECT_FALSE(ServiceRegistry::instance().isRegistered<keystal::LoggerService>());
}
