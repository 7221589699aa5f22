// The window and the tray together, over the real tray service (with the desktop's tray behind a fake icon), the
// real server state holder and the embedded server on loopback: closing hides to the tray, the tray brings the
// window back, starts and stops the server while the window is hidden, and quits only when the close dialog
// says so; without a tray the close button asks instead of hiding.

#include "presentation/widgets/tray_wrapper/tray_wrapper.hpp"

#include "bloc/server/server_bloc.hpp"
#include "core/app_mode_service.hpp"
#include "counting_auto_start_backend.hpp"
#include "desktop_test_support.hpp"
#include "fake_network.hpp"
#include "fake_tray_icon.hpp"
#include "header_service_set.hpp"
#include "keystal/locales/app_locales.hpp"
#include "keystal/services/localization_layer.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/services/safe_asset_loader.hpp"
#include "keystal/wrappers/localization_wrapper.hpp"
#include "presentation/app/desktop_app.hpp"
#include "presentation/tray/tray_service.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"
#include "scripted_blocs.hpp"
#include "scripted_wake_check.hpp"
#include "server_collaborators.hpp"
#include "services/auto_start_service.hpp"
#include "services/command_service.hpp"
#include "services/network_info_service.hpp"
#include "services/server_process_service.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"
#include "services/vpn_service.hpp"
#include "test_environment.hpp"
#include "ui_fixture.hpp"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace sopora {
namespace {

using keystal::testing::runTask;
using keystal::testing::waitUntil;
using testing::CountingAutoStartBackend;
using testing::FakeTrayIcon;
using testing::freeTcpPort;

// Finds an entry by the key in its data, so the lookup still works after a language switch. The
// nullptr for a missing key is what serverEntry() decides by.
QAction* entry(const QMenu& menu, const QString& key) {
    for (QAction* action : menu.actions()) {
        if (action->data().toString() == key) {
            return action;
        }
    }
    return nullptr;
}

// The key of the menu's server entry: "start" or "stop".
QString serverEntry(const QMenu& menu) {
    // Only the presence of "stop" is tested, so a menu with neither entry would read as "start".
    return entry(menu, QStringLiteral("stop")) != nullptr ? QStringLiteral("stop") : QStringLiteral("start");
}

// Counts the entries put into a menu, so that a whole rebuild shows as five.
class EntryCounter : public QObject {
public:
    // The menu does not own the counter, and Qt drops the filter when the counter is destroyed.
    // Entries added before this point are not counted.
    explicit EntryCounter(QMenu* menu) { menu->installEventFilter(this); }
    int added = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends this event for each action added, separators included. A full menu is open,
        // separator, server entry, separator, exit: five.
        if (event->type() == QEvent::ActionAdded) {
            ++added;
        }
        // Passed on to the base, so the menu still handles the event and behaves as it would
        // unwatched.
        return QObject::eventFilter(watched, event);
    }
};

class TrayFlowTest : public testing::RegistryTest {
protected:
    void TearDown() override {
        // The window goes first because the app inside it works on the holder and the services.
        // Only then is the real holder closed, which runTask() sees through to its end; with a
        // scripted holder there is none to close.
        window.reset();
        if (realBloc) {
            runTask(realBloc->close());
        }
        testing::RegistryTest::TearDown();
    }

    // The window over the real holder; `trayAvailable` decides whether the desktop has a tray.
    void build(bool trayAvailable, bool standalone = false, ServerBlocBase* bloc = nullptr,
               keystal::LocalizationLayer* localization = nullptr) {
        // The fake has to be there before the service's init() below looks for a tray.
        fakeIcon = std::make_unique<FakeTrayIcon>(trayAvailable);
        icon = fakeIcon.get();
        tray = std::make_unique<TrayService>(logger);
        // Finished before the window is built, so the window meets a tray whose presence is
        // already settled.
        runTask(tray->init());
        // Without a holder from the test, the real one is made on a free port, so that a test can
        // open a real listener without meeting another program's.
        if (bloc == nullptr) {
            realBloc =
                std::make_unique<ServerBloc>(autoStart, freeTcpPort(), network, settingsService, server, false, logger);
            bloc = realBloc.get();
        }
        const WindowServices services{.tray = *tray,
                                      .network = network,
                                      .server = server,
                                      .localization = localization,
                                      .exitApp = [this](int code) { exitCodes.push_back(code); },
                                      .settings = nullptr,
                                      .translationLoadError = {},
                                      .checkForUpdate = {},
                                      .powerGate = nullptr,
                                      .wake = &standIns.wake};
        window = std::make_unique<QWidget>();
        window->setFixedSize(935, 515);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The window is the parent and deletes the app, so the pointer kept here is invalid once
        // the window is reset.
        app = new DesktopApp(*bloc, settings, standIns.services(), &services, standalone, window.get());
        layout->addWidget(app);
        app->attachToWindow();
        window->show();
        // A fatal assertion leaves only the function it stands in: the test that called build()
        // would still go on after a failure here.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void pick(const QString& key) {
        // Looked up at each call, because a change of the server's state rebuilds the menu and
        // deletes the old actions. The function returns void because a fatal assertion needs that.
        QAction* action = entry(*tray->menu(), key);
        ASSERT_NE(action, nullptr) << key.toStdString();
        action->trigger();
    }

    QPushButton* closeDialogButton(const char* name) const {
        // A dialog given to deleteLater() is still a child of the window until the event loop
        // deletes it. Carrying out the pending deletions first makes nullptr mean that the dialog
        // is really gone, which the exit test waits for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* dialog = window->findChild<DesktopDialog*>(QStringLiteral("closeAppDialog"));
        return dialog != nullptr ? dialog->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    }

    bool startServerFromTray() {
        pick(QStringLiteral("start"));
        // Waits for both sides: the server may be running a moment before the tray has heard of
        // it, and until then the menu would still offer "start".
        return waitUntil([&] { return server.status() == ServerStatus::running && tray->serverRunning(); });
    }

    // The tests compare English labels and tooltips, so the language is fixed before the other
    // members are built.
    testing::ScopedLanguage english{QStringLiteral("en")};
    // The order of the members matters: each service takes references to ones declared above it,
    // so it is built after them and destroyed before them. A new member belongs below everything
    // it refers to.
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};  // keeps the services' lines off the console
    keystal::testing::TempPreferenceStore prefs;
    testing::FakeNetworkInterfaces interfaces;
    testing::FakeNetworkQueries queries;
    AppModeService appMode{logger};
    CommandService commands{logger};
    sopora::testing::ServerCollaborators collaborators{logger, commands};
    ServerProcessService supervisor{logger, QString(), QString(), collaborators.processTable};
    TcpServerService server{
        logger, appMode, supervisor, collaborators.security, collaborators.powerGate, collaborators.standalone()};
    SettingsService settingsService{logger, *prefs, appMode, collaborators.security};
    VpnService vpn{logger};
    NetworkInfoService network{logger, vpn};
    CountingAutoStartBackend autoStartBackend;
    AutoStartService autoStart{logger, appMode, *prefs, autoStartBackend};
    ScriptedSettingsBloc settings{SettingsState{.themeMode = ThemeMode::light, .port = 8081, .isLoading = false}};
    testing::HeaderServiceSet standIns{logger};

    // Declared before the tray service, so that the service is destroyed while the fake still
    // exists.
    std::unique_ptr<FakeTrayIcon> fakeIcon;
    // Does not own the fake; it is null until build() has run.
    FakeTrayIcon* icon = nullptr;
    std::unique_ptr<TrayService> tray;
    std::unique_ptr<ServerBloc> realBloc;
    std::unique_ptr<QWidget> window;
    DesktopApp* app = nullptr;
    std::vector<int> exitCodes;
};

TEST_F(TrayFlowTest, ClosingHidesToTheTrayAndTheIconOrOpenBringsTheWindowBack) {
    build(true);
    ASSERT_TRUE(tray->hasIcon());
    ASSERT_TRUE(startServerFromTray());
    // Both ways back run through the same steps. Each pass ends with the window visible again,
    // which is what the next one needs to start from.
    const std::vector<std::pair<const char*, std::function<void()>>> waysBack = {
        {"left click", [&] { icon->leftClick(); }},
        {"open entry", [&] { pick(QStringLiteral("open")); }},
    };
    for (const auto& [name, bringBack] : waysBack) {
        SCOPED_TRACE(name);
        // Switched on by hand, so that finding it off after close() proves that hiding stopped it.
        network.startMonitoring();
        window->close();
        // Checked with no event loop in between: the window is hidden and the monitoring stopped
        // by the time close() returns.
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(network.isMonitoring());
        // The server and the tray go on as they were.
        EXPECT_EQ(server.status(), ServerStatus::running);
        EXPECT_EQ(serverEntry(*tray->menu()), QStringLiteral("stop"));

        bringBack();
        ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
        // Nothing in the test switched it on again, so bringing the window back did.
        EXPECT_TRUE(network.isMonitoring());
    }
    // Closing twice with a tray present never reached the exit callback.
    EXPECT_TRUE(exitCodes.empty());
}

// The tooltip names the app and, under it, what the window's wake line says, in step with the wake check.
TEST_F(TrayFlowTest, TheTooltipCarriesTheWakeLine) {
    build(true);
    const QString name = QStringLiteral("Sopora Desktop\n");
    EXPECT_EQ(icon->tooltip, name + QStringLiteral("Wake from phone: unknown"));
    // The tooltip is read straight after each publish(), so it has to follow the wake check at
    // once, without waiting for an event loop.
    standIns.wake.publish(testing::readyLinuxReport());
    EXPECT_EQ(icon->tooltip, name + QStringLiteral("Wake from phone: ready"));
    // The flag says that a check is still going on, and it wins over the report: the same report
    // reads "checking…" with true and "not ready (magic packet off)" with false.
    standIns.wake.publish(testing::magicOffLinuxReport(), true);
    EXPECT_EQ(icon->tooltip, name + QStringLiteral("Wake from phone: checking…"));
    standIns.wake.publish(testing::magicOffLinuxReport(), false);
    EXPECT_EQ(icon->tooltip, name + QStringLiteral("Wake from phone: not ready (magic packet off)"));
    // The service's own text and the icon's must not drift apart.
    EXPECT_EQ(tray->toolTip(), icon->tooltip);
}

TEST_F(TrayFlowTest, FocusOnTheShownWindowRestartsMonitoring) {
    build(true);
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        window->setVisible(shown);
        // Stopped after the visibility is set, since showing the window can start the monitoring
        // by itself. From here only the activation event can switch it on.
        network.stopMonitoring();
        // Sent by hand, so that the hidden window gets the event too; it must ignore it, or
        // monitoring would run with nothing on screen.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(window.get(), &activate);
        EXPECT_EQ(network.isMonitoring(), shown);
    }
}

TEST_F(TrayFlowTest, StartAndStopFromTheTrayWhileHiddenDriveTheServer) {
    build(true);
    window->close();
    ASSERT_EQ(serverEntry(*tray->menu()), QStringLiteral("start"));
    ASSERT_TRUE(startServerFromTray());
    EXPECT_EQ(serverEntry(*tray->menu()), QStringLiteral("stop"));
    pick(QStringLiteral("stop"));
    // Waiting for the server alone is enough for the menu check below, because the entry turns
    // back to "start" as early as stopping.
    ASSERT_TRUE(waitUntil([&] { return server.status() == ServerStatus::stopped; }));
    EXPECT_EQ(serverEntry(*tray->menu()), QStringLiteral("start"));
    // Neither click may bring the window forward.
    EXPECT_FALSE(window->isVisible());
}

TEST_F(TrayFlowTest, TheEntryTurnsToStopAtRunningAndBackAtStopping) {
    // A scripted holder lets the test rest on states that a real server passes through quickly,
    // such as starting and stopping.
    ScriptedServerBloc bloc;
    build(true, false, &bloc);
    // Only running gives "stop". It comes twice so that both ways out of it are seen to turn the
    // entry back: through stopping, and straight to error.
    const std::pair<ServerStatus, const char*> steps[] = {
        {ServerStatus::starting, "start"}, {ServerStatus::running, "stop"}, {ServerStatus::stopping, "start"},
        {ServerStatus::stopped, "start"},  {ServerStatus::running, "stop"}, {ServerStatus::error, "start"},
    };
    for (const auto& [status, key] : steps) {
        SCOPED_TRACE(serverStatusName(status).toStdString());
        // The state is copied and only the status changed, so nothing else can be the cause of a
        // different entry.
        ServerState state = bloc.state();
        state.status = status;
        bloc.setState(state);
        EXPECT_EQ(serverEntry(*tray->menu()), QString::fromLatin1(key));
    }
    // The tray's clicks reach the holder as its own events.
    pick(QStringLiteral("start"));
    // The last step was error, so the menu offers "start" again and pick() finds it. The click
    // itself starts no server here; it only has to arrive as an event.
    ASSERT_TRUE(waitUntil([&] { return !bloc.events().empty(); }));
    EXPECT_TRUE(std::holds_alternative<OnStartServer>(bloc.events().back()));
}

// One answer to the close dialog: the mode the app runs in, the object name of the button pressed,
// and whether the app is expected to quit.
struct ExitCase {
    bool standalone;
    const char* button;
    bool quits;
};

// How a case reads in the test output.
void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << (c.standalone ? "standalone, " : "embedded, ") << c.button << (c.quits ? " quits" : " keeps running");
}

// Adds the parameter to the fixture, so each case gets its own window, tray and server.
class TrayExitTest : public TrayFlowTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(TrayExitTest, StopsTheEmbeddedServerOnlyWhenConfirmedAndNeverTheStandaloneOne) {
    const ExitCase& c = GetParam();
    build(true, c.standalone);
    // In standalone mode the listener stands for the server that must outlive the window.
    ASSERT_TRUE(startServerFromTray());
    // Hidden first, so that the exit entry has to bring the window back before it can ask.
    window->close();

    pick(QStringLiteral("exit"));
    // The window comes forward first, with the question over it.
    ASSERT_TRUE(waitUntil([&] { return closeDialogButton(c.button) != nullptr; }));
    EXPECT_TRUE(window->isVisible());
    // The button is looked up again instead of being kept from the wait, where only its presence
    // counted.
    QTest::mouseClick(closeDialogButton(c.button), Qt::LeftButton);

    if (c.quits) {
        ASSERT_TRUE(waitUntil([&] { return !exitCodes.empty(); }));
        // Compared as a whole list: the app quits once and with code 0, and a second call would
        // fail.
        EXPECT_EQ(exitCodes, std::vector<int>{0});
        EXPECT_FALSE(tray->hasIcon());
    } else {
        // The question is answered once it is gone; quitting would have started by then.
        ASSERT_TRUE(waitUntil([&] { return closeDialogButton(c.button) == nullptr; }));
        EXPECT_TRUE(exitCodes.empty());
        EXPECT_TRUE(tray->hasIcon());
        EXPECT_TRUE(window->isVisible());
    }
    // Of the four cases only the embedded one with "close anyway" stops the server. Standalone
    // with the same button quits with code 0 and leaves the listener running. The status is read
    // without a further wait, so the stop must be complete before the exit callback is called.
    const bool serverStopped = c.quits && !c.standalone;
    EXPECT_EQ(server.status(), serverStopped ? ServerStatus::stopped : ServerStatus::running);
}

// Both modes with both buttons. A quitting and a staying case in each mode show that the mode
// decides only about the server, not about the question.
INSTANTIATE_TEST_SUITE_P(Answers, TrayExitTest,
                         ::testing::Values(ExitCase{false, "dialogPrimaryButton", false},   // keep open
                                           ExitCase{false, "dialogSecondaryButton", true},  // close anyway
                                           ExitCase{true, "dialogPrimaryButton", false},
                                           ExitCase{true, "dialogSecondaryButton", true}),
                         // Stable names: ctest finds each case by the name it had when the tests were listed.
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             // Mode and answer together make each name unique, as GoogleTest
                             // demands: {true, "dialogSecondaryButton", true} becomes
                             // StandaloneCloseAnyway.
                             return std::string(info.param.standalone ? "Standalone" : "Embedded") +
                                    (info.param.quits ? "CloseAnyway" : "KeepOpen");
                         });

TEST_F(TrayFlowTest, WithoutATrayClosingAsksAndKeepOpenMinimisesToTheTaskBar) {
    build(false);
    ASSERT_FALSE(tray->hasIcon());
    ASSERT_TRUE(startServerFromTray());

    window->close();
    // No wait is needed: the question is up when close() returns, and the window has stayed.
    ASSERT_NE(closeDialogButton("dialogPrimaryButton"), nullptr);
    EXPECT_TRUE(window->isVisible());
    QTest::mouseClick(closeDialogButton("dialogPrimaryButton"), Qt::LeftButton);
    // With no tray to hide in, the task bar is the way back to the window. Qt still counts a
    // minimised window as visible, so both checks hold together.
    ASSERT_TRUE(waitUntil([&] { return window->isMinimized(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(server.status(), ServerStatus::running);
    EXPECT_TRUE(exitCodes.empty());

    // Keeping the app open must not use the question up: closing the minimised window asks again,
    // and this time the other button quits.
    window->close();
    ASSERT_NE(closeDialogButton("dialogSecondaryButton"), nullptr);
    QTest::mouseClick(closeDialogButton("dialogSecondaryButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !exitCodes.empty(); }));
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    // Read right after the exit code came in, so the server was stopped before the app was told to
    // quit.
    EXPECT_EQ(server.status(), ServerStatus::stopped);
}

TEST_F(TrayFlowTest, ALanguageSwitchRebuildsTheMenuOnceInTheNewLanguage) {
    // A translation file that cannot be loaded fails the test here, instead of showing up later as
    // a wrong label.
    keystal::SafeAssetLoader loader([](const QString& error) { ADD_FAILURE() << error.toStdString(); });
    // English is given in both places, so the first labels do not depend on the language of the
    // machine.
    keystal::LocalizationLayer layer(
        *prefs, keystal::AppLocales::supportedLocales(), keystal::Locale::parse(QStringLiteral("en")),
        QString::fromLatin1(keystal::LocalizationWrapper::kTranslationsPath),
        [&loader](const QString& path, const keystal::Locale& locale) { return loader.load(path, locale); },
        [] { return QStringLiteral("en"); });
    // Started before the window is built, so the menu gets its first labels from a layer that is
    // already running.
    layer.start();
    build(true, false, nullptr, &layer);
    EXPECT_EQ(entry(*tray->menu(), QStringLiteral("open"))->text(), QStringLiteral("Open Sopora"));

    // Installed after build(), so that only entries added by the language switch are counted.
    EntryCounter counter(tray->menu());
    layer.setLocale(keystal::Locale::parse(QStringLiteral("de")));
    // Gives work posted to the event loop its turn, so a second rebuild would be counted as well
    // and give 10 instead of 5.
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.added, 5);
    EXPECT_EQ(entry(*tray->menu(), QStringLiteral("open"))->text(), QStringLiteral("Sopora öffnen"));
    EXPECT_EQ(entry(*tray->menu(), QStringLiteral("exit"))->text(), QStringLiteral("Beenden"));

    // Rebuilding the views without a new language leaves the menu alone.
    counter.added = 0;
    // The event Qt sends to widgets when a translator changes, sent by hand with the language left
    // as it is. The labels come out the same, so no entry may be added.
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(app->trayWrapper(), &languageChange);
    EXPECT_EQ(counter.added, 0);
    // The layer is local to this test and is destroyed before TearDown() runs, so the window that
    // uses it has to go now.
    window.reset();
}

// A hidden start on a desktop whose tray is late, or never comes: the window waits hidden for the tray for a
// bounded time, then goes to the task bar, so the user is never left with nothing on screen.
TEST(HideToTray, TheWindowWaitsForALateTrayAndIsShownMinimizedWhenNoneCame) {
    for (const bool trayComes : {true, false}) {
        SCOPED_TRACE(trayComes ? "the tray comes within the bound" : "no tray comes");
        keystal::LoggerService logger;
        keystal::testing::LogRecorder recorder{logger};
        FakeTrayIcon fake(false);
        FakeTrayIcon* icon = &fake;
        // This service looks for a tray at a short interval, so a tray that appears is noticed
        // well within the bound given below.
        testing::QuickTrayService tray(logger);
        runTask(tray.init());
        QWidget window;
        window.show();

        // The last argument is the bound: how long the window may stay hidden while there is no
        // tray.
        hideToTray(window, tray, std::chrono::milliseconds(300));
        // The window hides at once, although no tray is there yet.
        EXPECT_FALSE(window.isVisible());
        if (trayComes) {
            icon->setAvailable(true);
            ASSERT_TRUE(waitUntil([&] { return tray.hasIcon(); }));
            // Longer than the 300 ms bound: had the tray's arrival not called off the fallback,
            // the window would be on screen by now.
            QTest::qWait(500);
            EXPECT_FALSE(window.isVisible()) << "hidden in the tray that came";
        } else {
            // The limit of 3 s is only there for slow machines; the window is due after 300 ms.
            ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }, std::chrono::seconds(3)));
            EXPECT_TRUE(window.isMinimized());
            EXPECT_FALSE(tray.hasIcon());
        }
    }
}

}  // namespace
}  // namespace sopora
