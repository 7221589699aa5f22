// The tray's menu and clicks. Tests run offscreen, where there is no system tray: the service must say so and
// keep its menu and actions working without an icon.

#include "presentation/tray/tray_service.hpp"

#include "fake_tray_icon.hpp"
#include "keystal/services/logger_service.hpp"
#include "test_environment.hpp"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using keystal::testing::LogRecorder;
using keystal::testing::runTask;
using keystal::testing::waitForTicks;
using keystal::testing::waitUntil;
using namespace std::chrono_literals;
using sopora::TrayAction;
using sopora::testing::FakeTrayIcon;
using sopora::testing::QuickTrayService;

namespace {

// The menu as (key, label) pairs; a separator is ("-", "").
std::vector<std::pair<QString, QString>> entries(const QMenu& menu) {
    // The list keeps the menu's own order and its separators, so comparing it with an expected
    // list checks the labels, the order and the grouping at once.
    std::vector<std::pair<QString, QString>> list;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            list.emplace_back("-", "");
        } else {
            // An expectation inside the helper: a disabled entry fails whichever test asked for
            // the list, and the walk still goes on to the end.
            EXPECT_TRUE(action->isEnabled());
            // The key is read from the action's data and the label from its text, so a test can
            // see the labels change while the keys stay.
            list.emplace_back(action->data().toString(), action->text());
        }
    }
    return list;
}

// Looks the entry up by its key, so it works in any language. The action belongs to the menu and
// dies with the next rebuild, so look it up again after each change of the running flag instead of
// keeping the pointer. Gives nullptr when no entry has the key.
QAction* entry(const QMenu& menu, const QString& key) {
    for (QAction* action : menu.actions()) {
        if (action->data().toString() == key) {
            return action;
        }
    }
    return nullptr;
}

class TrayServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Connected before any test calls init(), so the list holds every action the service has
        // sent, in order.
        QObject::connect(&tray, &sopora::TrayService::actionStream, [this](TrayAction a) { actions.push_back(a); });
    }

    // The logger is declared first because the recorder and the tray service are built on it, and
    // members are destroyed in reverse order, so it outlives both.
    keystal::LoggerService logger;
    LogRecorder log{logger};
    sopora::TrayService tray{logger};
    std::vector<TrayAction> actions;
};

}  // namespace

TEST_F(TrayServiceTest, InitWithoutASystemTrayLogsItAndKeepsTheMenu) {
    runTask(tray.init());
    EXPECT_FALSE(tray.hasIcon());
    // The whole list is compared, so an extra line or another order fails too.
    EXPECT_EQ(log.messages(),
              (QStringList{"🔍 Using tray icon: assets/icons/app_icon_tray.ico",
                           "⚠️ No system tray available: running without a tray icon until one appears",
                           "✅ TrayService initialized"}));
    // The last line is still a success: a missing tray does not make init() fail.
    EXPECT_EQ(log.records().back().level, keystal::LogLevel::success);
    EXPECT_EQ(log.records().back().tag, "TrayService");

    const QIcon icon(":/" + sopora::TrayService::kIconAsset);
    EXPECT_FALSE(icon.isNull());
    // A QIcon made from a file name is not null even when the file cannot be read, so the sizes
    // are what prove that the resource is really there and holds both images.
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
}

TEST_F(TrayServiceTest, TheMenuHasFiveKeyedEntriesAndFollowsTheRunningFlag) {
    using Entries = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(entries(*tray.menu()),
              (Entries{{"open", "Open Sopora"}, {"-", ""}, {"start", "Start Server"}, {"-", ""}, {"exit", "Exit"}}));

    // QPointer turns null when its action is deleted, which tells a rebuilt menu from one edited
    // in place.
    QPointer<QAction> before = entry(*tray.menu(), "start");
    tray.setServerRunning(false);
    EXPECT_FALSE(before.isNull()) << "the same value does not rebuild the menu";

    tray.setServerRunning(true);
    // No event loop runs in between, so the old actions must be gone by the time
    // setServerRunning() returns.
    EXPECT_TRUE(before.isNull()) << "a new value rebuilds it whole";
    EXPECT_EQ(entries(*tray.menu()),
              (Entries{{"open", "Open Sopora"}, {"-", ""}, {"stop", "Stop Server"}, {"-", ""}, {"exit", "Exit"}}));

    // The labels come in the order open, start, stop, exit. The server is running here, so the
    // start label is not on show yet; it has to be kept until the flag turns back.
    tray.updateLabels("Abrir", "Iniciar", "Detener", "Salir");
    EXPECT_EQ(entries(*tray.menu()),
              (Entries{{"open", "Abrir"}, {"-", ""}, {"stop", "Detener"}, {"-", ""}, {"exit", "Salir"}}));
    tray.setServerRunning(false);
    // Index 2 is the server entry: open is 0 and the first separator is 1.
    EXPECT_EQ(entries(*tray.menu())[2], (std::pair<QString, QString>{"start", "Iniciar"}));
}

TEST_F(TrayServiceTest, ClicksAreToldApartByKeyAndStopAfterDispose) {
    runTask(tray.init());
    entry(*tray.menu(), "open")->trigger();
    entry(*tray.menu(), "start")->trigger();
    // The stop entry exists only while the flag is true; without this line the next lookup would
    // give nullptr.
    tray.setServerRunning(true);
    entry(*tray.menu(), "stop")->trigger();
    entry(*tray.menu(), "exit")->trigger();
    // No entry has this key, so the call must add nothing to the four actions expected below.
    tray.onTrayMenuItemClick("settings");
    EXPECT_EQ(actions,
              (std::vector{TrayAction::openWindow, TrayAction::startServer, TrayAction::stopServer, TrayAction::exit}));

    runTask(tray.dispose());
    // Emptied after dispose(), so that whatever is found below can only have come from a disposed
    // service.
    actions.clear();
    // The menu and its entries are still there after dispose(); they can be triggered, but no
    // action comes out. The direct call below takes the same check without the menu.
    entry(*tray.menu(), "open")->trigger();
    tray.onTrayMenuItemClick("exit");
    EXPECT_TRUE(actions.empty());
    EXPECT_FALSE(tray.hasIcon());
}

TEST(TrayServiceWithATray, ShowsTheIconWithItsMenuALeftClickOpensAndDisposeRemovesIt) {
    keystal::LoggerService logger;
    LogRecorder log{logger};
    // True means that the desktop has a tray from the start. The fake is made before the service,
    // so it is also destroyed after it.
    sopora::testing::FakeTrayIcon fake(true);
    sopora::testing::FakeTrayIcon* icon = &fake;
    sopora::TrayService tray(logger);
    std::vector<TrayAction> actions;
    QObject::connect(&tray, &sopora::TrayService::actionStream, [&](TrayAction a) { actions.push_back(a); });

    runTask(tray.init());
    ASSERT_TRUE(tray.hasIcon());
    EXPECT_EQ(icon->tooltip, "Sopora Desktop");
    // The pointers are compared: the icon shows the service's own menu, so a rebuild of that menu
    // shows in the tray as well.
    EXPECT_EQ(icon->menu, tray.menu());
    EXPECT_FALSE(log.messages().join('\n').contains("No system tray"));

    icon->leftClick();
    EXPECT_EQ(actions, std::vector{TrayAction::openWindow});

    runTask(tray.dispose());
    EXPECT_FALSE(icon->isShown());
    icon->leftClick();
    // Still the one action from before dispose(): the second click added nothing.
    EXPECT_EQ(actions.size(), 1u);
}

// A log-on start can beat the panel: a tray that appears later gets the icon, unless the service was disposed
// first; either way the looking stops.
TEST(TrayServiceWithALateTray, ATrayThatAppearsGetsTheIconUnlessDisposedFirstAndTheLookingStops) {
    struct Case {
        const char* name;
        bool disposedFirst;
    };
    for (const Case& c : {Case{"running", false}, Case{"disposed before the tray appears", true}}) {
        SCOPED_TRACE(c.name);
        keystal::LoggerService logger;
        LogRecorder log{logger};
        FakeTrayIcon fake(false);
        FakeTrayIcon* icon = &fake;
        QuickTrayService tray(logger);
        // Watching starts before init(), so the count at the end covers the service's whole life.
        QSignalSpy shown(&tray, &sopora::TrayService::iconShown);

        runTask(tray.init());
        // One check could be init() itself; three show that the service keeps asking while there
        // is no tray.
        ASSERT_TRUE(waitUntil([&] { return icon->availabilityChecks >= 3; })) << "it was looking";
        EXPECT_FALSE(tray.hasIcon());
        if (c.disposedFirst) {
            runTask(tray.dispose());
        }
        icon->setAvailable(true);
        // Only the running service gives something to wait for. In the disposed case nothing
        // should happen, which the heartbeat below gives time to disprove.
        if (!c.disposedFirst) {
            ASSERT_TRUE(waitUntil([&] { return tray.hasIcon(); }));
            EXPECT_EQ(icon->menu, tray.menu());
            EXPECT_EQ(log.messages().last(), "✅ System tray available: tray icon shown");
        }
        // Taken once the icon is up or the service is disposed, the two events that must end the
        // looking.
        const int checks = icon->availabilityChecks;
        // A heartbeat at the looking's own interval: by its third beat a looking that went on would have looked
        // again, and a disposed service that still looked would have shown the icon.
        ASSERT_TRUE(waitForTicks(10ms, 3));
        EXPECT_EQ(icon->availabilityChecks, checks) << "no more looking";
        EXPECT_EQ(icon->isShown(), !c.disposedFirst);
        // The signal goes with the icon: once for the tray that came late, never for a disposed
        // service.
        EXPECT_EQ(shown.count(), c.disposedFirst ? 0 : 1);
    }
}
