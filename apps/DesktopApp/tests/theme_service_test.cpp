/*
 * Checks how the theme setting is read from and written to a preference store. Each test gets its
 * own store and a recorder on the logger the service writes to, so it can compare the returned
 * mode, the stored text and the log records. One test puts raw values into the store and reads
 * them through the service; the other goes through the setter and looks at what it left behind.
 */
#include "services/theme_service.hpp"

#include "keystal/services/logger_service.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

using keystal::testing::runTask;
using sopora::ThemeMode;
using sopora::ThemeService;

namespace {

class ThemeServiceTest : public ::testing::Test {
protected:
    // Declaration order matters: the recorder and the service are built from the logger and the
    // store, so those must be constructed before them and destroyed after them.
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
    keystal::testing::TempPreferenceStore prefs;
    ThemeService theme{logger, *prefs};
};

}  // namespace

TEST_F(ThemeServiceTest, StoredTextsMapExactlyAndEverythingElseReadsAsLight) {
    // Read before anything is stored, this pins the default.
    EXPECT_EQ(theme.themeMode(), ThemeMode::light);
    struct Case {
        const char* stored;
        ThemeMode mode;
    };
    for (const Case& c :
         {Case{"system", ThemeMode::system}, Case{"light", ThemeMode::light}, Case{"dark", ThemeMode::dark},
          Case{"Dark", ThemeMode::light}, Case{"SYSTEM", ThemeMode::light}, Case{"", ThemeMode::light},
          Case{"blue", ThemeMode::light}}) {
        // Names the stored text in a failure, since all the cases share the same check.
        SCOPED_TRACE(c.stored);
        prefs->setString("theme_mode", c.stored);
        EXPECT_EQ(theme.themeMode(), c.mode);
    }
    prefs->setInt("theme_mode", 2);  // a value of another type reads as absent
    EXPECT_EQ(theme.themeMode(), ThemeMode::light);
}

TEST_F(ThemeServiceTest, SettingTheModeInForceWritesNothingAndANewOneWritesAndLogsOnce) {
    runTask(theme.setThemeMode(ThemeMode::light));  // nothing stored reads as light
    EXPECT_FALSE(prefs->contains("theme_mode"));
    EXPECT_TRUE(recorder.messages().isEmpty());

    runTask(theme.setThemeMode(ThemeMode::dark));
    // The second call repeats the mode now in force; the single log message expected below proves
    // that it did nothing.
    runTask(theme.setThemeMode(ThemeMode::dark));
    EXPECT_EQ(prefs->getString("theme_mode"), "dark");
    EXPECT_EQ(recorder.messages(), QStringList{"🎨 Theme changed to: dark"});
    EXPECT_EQ(recorder.records()[0].tag, "ThemeService");
    EXPECT_EQ(recorder.records()[0].level, keystal::LogLevel::info);

    runTask(theme.setThemeMode(ThemeMode::system));
    EXPECT_EQ(prefs->getString("theme_mode"), "system");
    EXPECT_EQ(theme.themeMode(), ThemeMode::system);
}
