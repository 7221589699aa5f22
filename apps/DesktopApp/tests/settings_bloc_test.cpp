/*
 * Drives the settings bloc with events and checks two things after each: the state it shows and
 * what reaches the preference store. The bloc runs over real settings and theme services that
 * share one temporary store, so a test can change a value behind the bloc's back and read back
 * what was written. Load and theme events are checked straight after they are added, while the
 * storing of a port is waited for.
 */
#include "bloc/settings/settings_bloc.hpp"

#include "core/app_mode_service.hpp"
#include "core/error/error_handler.hpp"
#include "desktop_test_support.hpp"
#include "keystal/services/logger_service.hpp"
#include "services/security_service.hpp"
#include "services/settings_service.hpp"
#include "services/theme_service.hpp"
#include "test_environment.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

using keystal::testing::LogRecorder;
using keystal::testing::waitUntil;
using sopora::OnChangePort;
using sopora::OnChangeTheme;
using sopora::OnLoadSettings;
using sopora::SettingsState;
using sopora::ThemeMode;

namespace {

class SettingsBlocTest : public sopora::testing::RegistryTest {
protected:
    // The error handler is one shared instance, so every test points it at its own logger. That
    // logger is separate from the services' one, which keeps their ordinary lines out of `errors`.
    void SetUp() override { sopora::ErrorHandler::instance().setLogger(&errorLogger); }

    keystal::LoggerService logger;
    keystal::LoggerService errorLogger;
    LogRecorder errors{errorLogger};
    keystal::testing::TempPreferenceStore prefs;
    sopora::AppModeService appMode{logger};
    sopora::SecurityService security{logger, *prefs};
    // Members are built in declaration order and destroyed in reverse: the services must follow
    // the store and loggers they refer to, and the bloc must follow the services.
    sopora::SettingsService settings{logger, *prefs, appMode, security};
    sopora::ThemeService theme{logger, *prefs};
    sopora::SettingsBloc bloc{settings, theme};
    QSignalSpy changes{&bloc, &sopora::BlocBase::stateChanged};
};

}  // namespace

TEST_F(SettingsBlocTest, StartsLoadingWithDefaultsAndLoadsTheStoredValues) {
    EXPECT_EQ(bloc.state(), (SettingsState{ThemeMode::system, 8081, true}));
    prefs->setInt("server_port", 9000);
    prefs->setString("theme_mode", "dark");
    bloc.add(OnLoadSettings{});
    // Read without waiting, so the load has to finish inside add().
    EXPECT_EQ(bloc.state(), (SettingsState{ThemeMode::dark, 9000, false}));

    // Nothing stored: light (the store's default) and 8081; loading never comes back.
    sopora::SettingsBloc fresh(settings, theme);
    prefs->remove("server_port");
    prefs->remove("theme_mode");
    fresh.add(OnLoadSettings{});
    EXPECT_EQ(fresh.state(), (SettingsState{ThemeMode::light, 8081, false}));
    fresh.add(OnLoadSettings{});
    EXPECT_FALSE(fresh.state().isLoading);
}

TEST_F(SettingsBlocTest, ThemeChoicesShowAtOnceAndAreStoredEvenWhenAlreadyShown) {
    bloc.add(OnLoadSettings{});
    // Drops the signals of the load, so the counts below cover theme choices only.
    changes.clear();
    bloc.add(OnChangeTheme{ThemeMode::dark});
    EXPECT_EQ(bloc.state().themeMode, ThemeMode::dark);
    EXPECT_EQ(prefs->getString("theme_mode"), "dark");
    EXPECT_EQ(changes.count(), 1);

    // Shown already, but the store still holds the other choice (changed elsewhere): the holder stores it.
    prefs->setString("theme_mode", "system");
    bloc.add(OnChangeTheme{ThemeMode::dark});
    // Still 1: choosing the theme already shown emits no new state, yet the store goes from
    // "system" back to "dark".
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(prefs->getString("theme_mode"), "dark");
}

TEST_F(SettingsBlocTest, PortChoicesAreShownAndStoredAndARefusedOneStaysShown) {
    bloc.add(OnChangePort{9100});
    EXPECT_EQ(bloc.state().port, 9100);
    ASSERT_TRUE(waitUntil([this] { return settings.port() == 9100; }));

    bloc.add(OnChangePort{70000});
    // 70000 lies above 65535, so the service refuses it, but the state has already taken it. The
    // refusal arrives later through the error handler, and the stored port stays 9100.
    EXPECT_EQ(bloc.state().port, 70000);
    ASSERT_TRUE(waitUntil([this] { return !errors.messages().isEmpty(); }));
    EXPECT_EQ(errors.messages(), QStringList{"❌ Unhandled error: Port must be between 1 and 65535"});
    EXPECT_EQ(settings.port(), 9100);
}
