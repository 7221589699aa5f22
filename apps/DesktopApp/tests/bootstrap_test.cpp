/*
 * Checks how the desktop decides to start hidden and what its window does after that. The decision
 * is tested first on explicit inputs, then with the environment and a raw command line supplied by
 * a fake host. The fixture tests run Bootstrap::init against a temporary install with the console
 * captured, and check the window, the printed lines, the registered services or the error it ends
 * with. Bootstrap is used through static members, so a setting changed by one test has to be put
 * back for the next.
 */
#include "app/bootstrap.hpp"

#include "core/app_mode_service.hpp"
#include "core/console.hpp"
#include "desktop_test_support.hpp"
#include "fake_host_system.hpp"
#include "keystal/di/service_registry.hpp"
#include "keystal/storage/preference_store.hpp"
#include "platform/windows_args.hpp"
#include "presentation/app/main_window.hpp"
#include "services/tcp_server_service.hpp"
#include "test_environment.hpp"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

using keystal::testing::runTask;
using keystal::testing::ScopedEnv;
using sopora::Bootstrap;

namespace {

// The using declarations make inherited members public so the tests can call them. No object of
// this type is created.
struct BootstrapProbe : Bootstrap {
    using Bootstrap::_checkStartMinimized;
    using Bootstrap::_hideWindow;
    using Bootstrap::_isMinimizedBy;
    using Bootstrap::_lateTrayBound;
    using Bootstrap::MinimizedSources;
};

class BootstrapTest : public sopora::testing::RegistryTest {
protected:
    // Declared before the capture, whose callback appends to it. Members are destroyed in reverse
    // order, so the capture ends before the list goes away.
    QStringList console;
    sopora::ScopedConsoleCapture capture{[this](const QString& line) { console << line; }};
    sopora::testing::TempInstall install;
};

void expectFixedWindow(const QWidget& window) {
    // Size, minimum and maximum are all equal, which is what keeps the window from being resized.
    EXPECT_EQ(window.size(), QSize(935, 515));
    EXPECT_EQ(window.minimumSize(), QSize(935, 515));
    EXPECT_EQ(window.maximumSize(), QSize(935, 515));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::Tool)) << "the window stays in the task bar";
}

}  // namespace

TEST(BootstrapMinimized, EachSourceAloneDecidesInItsOrder) {
    int rawReads = 0;
    // Builds a reader that returns the given answer and counts its calls, so a test can tell
    // whether the raw command line was consulted at all.
    const auto raw = [&rawReads](bool has) {
        return [&rawReads, has] {
            ++rawReads;
            return has;
        };
    };
    // Each row that expects true sets a single source, so the result cannot come from another one.
    // The environment value has to be exactly "true": "True" and "1" do not count.
    const struct {
        const char* name;
        QStringList args;
        QStringList runtimeArgs;
        std::optional<QString> env;
        bool rawHas;
        bool expected;
    } cases[] = {
        {"argument", {"--minimized"}, {}, std::nullopt, false, true},
        {"runtime argument", {}, {"--minimized"}, std::nullopt, false, true},
        {"environment true", {}, {}, "true", false, true},
        {"environment True", {}, {}, "True", false, false},
        {"environment 1", {}, {}, "1", false, false},
        {"raw command line", {}, {}, std::nullopt, true, true},
        {"nothing", {"--verbose"}, {}, "false", false, false},
        {"argument must match whole", {"--minimized=1"}, {}, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BootstrapProbe::_isMinimizedBy({c.args, c.runtimeArgs, c.env, raw(c.rawHas)}), c.expected);
    }
    // Rows of the table may have called the reader, so the count starts again from zero.
    rawReads = 0;
    EXPECT_TRUE(BootstrapProbe::_isMinimizedBy({{"--minimized"}, {}, std::nullopt, raw(false)}));
    EXPECT_EQ(rawReads, 0) << "the raw command line is only read when nothing before decided";
}

TEST(BootstrapMinimized, EnvironmentAndRawCommandLineComeFromTheHost) {
    sopora::testing::FakeHostSystem host;
    // This line carries no switch, so the true result below has to come from the environment.
    host.setRawCommandLine("sopora_desktop");
    {
        ScopedEnv env("SOPORA_MINIMIZED", "true");
        EXPECT_TRUE(BootstrapProbe::_checkStartMinimized({}));
    }
    {
        // Linux names are case-sensitive; only Windows would match this one.
        ScopedEnv env("sopora_minimized", "true");
        // Clears the upper-case name in case the test was itself started with it set, which would
        // decide the result.
        ScopedEnv unset("SOPORA_MINIMIZED", std::nullopt);
        EXPECT_FALSE(BootstrapProbe::_checkStartMinimized({}));
    }
    // Stays in force to the end of the test, leaving the raw command line as the deciding source.
    ScopedEnv unset("SOPORA_MINIMIZED", std::nullopt);
    host.setRawCommandLine(R"("C:\Program Files\Sopora\sopora_desktop.exe" --minimized)");
    EXPECT_TRUE(BootstrapProbe::_checkStartMinimized({}));
    host.setRawCommandLine(std::nullopt);
    EXPECT_FALSE(BootstrapProbe::_checkStartMinimized({})) << "an unreadable command line is not minimized";
}

TEST(WindowsArgs, FindsTheSwitchAnywhereInTheRawCommandLine) {
    EXPECT_TRUE(sopora::WindowsArgs::containsMinimizedSwitch("app.exe --minimized"));
    // The raw line is searched for a substring, so trailing characters do not matter here, while
    // the argument list above rejects "--minimized=1". "--minimize" is one letter short and does
    // not match.
    EXPECT_TRUE(sopora::WindowsArgs::containsMinimizedSwitch("app.exe --minimizedX"));
    EXPECT_FALSE(sopora::WindowsArgs::containsMinimizedSwitch("app.exe --minimize"));
    // The real command line of this test program has no such switch.
    EXPECT_FALSE(sopora::WindowsArgs::hasMinimizedArg());
    // Depends on the test program's file name containing this text, so renaming the program breaks
    // the check.
    EXPECT_TRUE(sopora::WindowsArgs::_getCommandLine().contains("desktop_tests"));
}

TEST_F(BootstrapTest, MinimizedStartKeepsTheFixedWindowHidden) {
    runTask(Bootstrap::init({"--minimized"}));

    ASSERT_NE(Bootstrap::window(), nullptr);
    EXPECT_TRUE(Bootstrap::startMinimized());
    EXPECT_FALSE(Bootstrap::window()->isVisible());
    EXPECT_EQ(Bootstrap::window()->windowTitle(), "Sopora Desktop");
    expectFixedWindow(*Bootstrap::window());
    ASSERT_GE(console.size(), 3);
    // Compares the first three lines in order and lets init print more after them.
    EXPECT_EQ(console.mid(0, 3), (QStringList{"🚀 App started with args: [--minimized]", "🚀 Runtime executable args: []",
                                              "🚀 Start minimized: true"}));
}

TEST_F(BootstrapTest, NormalStartShowsTheFixedWindowCentredAndRegistersServices) {
    runTask(Bootstrap::init({}));

    ASSERT_NE(Bootstrap::window(), nullptr);
    EXPECT_FALSE(Bootstrap::startMinimized());
    EXPECT_TRUE(Bootstrap::window()->isVisible());
    expectFixedWindow(*Bootstrap::window());
    // Index 2 is the third line. value() gives an empty string when there are fewer lines, so the
    // check fails without reading out of range.
    EXPECT_EQ(console.value(2), "🚀 Start minimized: false");
    auto& registry = keystal::ServiceRegistry::instance();
    // No marker file was added to the temporary install here; the standalone test adds one before
    // init.
    EXPECT_EQ(registry.get<sopora::AppModeService>().mode(), sopora::OperationMode::embedded);

    // Auto-start is off on a clean machine: the window stays, nothing is started.
    console.clear();
    runTask(Bootstrap::handleStartupBehavior());
    EXPECT_TRUE(console.isEmpty()) << console.join('\n').toStdString();
    EXPECT_FALSE(Bootstrap::startMinimized());
    EXPECT_TRUE(Bootstrap::window()->isVisible());
    EXPECT_EQ(registry.get<sopora::TcpServerService>().status(), sopora::ServerStatus::stopped);
}

// Offscreen there is no system tray, as on many Linux desktops.
TEST_F(BootstrapTest, WithoutATrayTheWindowIsNeverLeftHidden) {
    runTask(Bootstrap::init({}));
    ASSERT_TRUE(Bootstrap::window()->isVisible());

    // Start at log-on is on but the switch is missing: as likely a start from the menu, so the window stays.
    BootstrapProbe::_hideWindow(true);
    EXPECT_TRUE(Bootstrap::window()->isVisible());
    EXPECT_TRUE(console.contains("⚠️ No system tray: the window stays open")) << console.join('\n').toStdString();

    // A hidden start waits for a late tray, then puts the window on the task bar.
    const auto bound = BootstrapProbe::_lateTrayBound;
    // The bound is static, so the 100 ms would carry over into later tests if it were not put
    // back.
    BootstrapProbe::_lateTrayBound = std::chrono::milliseconds(100);
    BootstrapProbe::_hideWindow(false);
    BootstrapProbe::_lateTrayBound = bound;
    // The window is hidden at first and comes back while waitUntil polls. Qt counts a minimized
    // window as visible, so both later checks can hold together.
    EXPECT_FALSE(Bootstrap::window()->isVisible());
    ASSERT_TRUE(keystal::testing::waitUntil([] { return Bootstrap::window()->isVisible(); }));
    EXPECT_TRUE(Bootstrap::window()->isMinimized());
}

TEST_F(BootstrapTest, StandaloneModeTitlesTheWindowAlsoWhenMinimized) {
    // The marker and the server have to be in place before init runs, since the title is checked
    // right after it.
    install.addMarker();
    install.addServer();
    runTask(Bootstrap::init({"--minimized"}));
    EXPECT_EQ(Bootstrap::window()->windowTitle(), "Sopora Desktop - Standalone");
}

TEST_F(BootstrapTest, APreferenceStoreThatCannotBeOpenedFailsTheInit) {
    // A plain file stands where a settings folder is expected, so no folder or file can be created
    // beneath it.
    QFile blocker(install.root() + "/not-a-folder");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // QSettings reads the user folder once per process, so the test moves it explicitly and back.
    const QString userPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // The path applies to the whole process. EXPECT_THROW catches the exception and does not end
    // the test on failure, so the line that restores the path is still reached.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker.fileName());
    EXPECT_THROW(runTask(Bootstrap::init({})), keystal::PreferenceStoreError);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userPath);
}
