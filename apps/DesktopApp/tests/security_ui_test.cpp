// The security section of the settings popup, the trusted phones dialog and the grace period's countdown over
// the window, each over real services with temporary preferences and a clock the test moves. No power program
// runs: actions reach a recording CommandService.

#include "core/app_mode_service.hpp"
#include "fake_countdown_clock.hpp"
#include "fake_host_system.hpp"
#include "header_service_set.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "keystal/theme/app_theme.hpp"
#include "presentation/error/fallback_app.hpp"
#include "presentation/widgets/common/toggle_switch.hpp"
#include "presentation/widgets/dialogs/close_app_dialog.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"
#include "presentation/widgets/dialogs/power_countdown_dialog.hpp"
#include "presentation/widgets/dialogs/trusted_phones_dialog.hpp"
#include "presentation/widgets/header/settings_popup.hpp"
#include "presentation/widgets/main_card/main_card_section.hpp"
#include "presentation/widgets/sections/power_status_section.hpp"
#include "scripted_blocs.hpp"
#include "services/command_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "support/recording_commands.hpp"
#include "test_environment.hpp"
#include "ui_fixture.hpp"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using keystal::testing::runTask;
using keystal::testing::waitUntil;

namespace sopora {
namespace {

using sopora::testing::RecordingCommands;

// Owns the services a widget is built on and a shown window to put it in. The window is declared
// last, so it and its child widgets are destroyed before the services they refer to.
class SecurityUi : public ::testing::Test {
protected:
    void SetUp() override {
        window.setFixedSize(935, 515);
        // Installs itself as the window's layout. Adding a widget through it makes the window the
        // widget's parent, which both lets find() reach it and settles who deletes it.
        new QVBoxLayout(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    template <typename T>
    T* find(const QString& name) const {
        // Searches the whole tree below the window by type and object name, and gives nullptr when
        // nothing matches; the tests use that both to reach a widget and to prove it is absent.
        // With two matches it returns one of them, so a name must be unique at the time of the
        // call.
        return window.findChild<T*>(name);
    }
    // A widget given to deleteLater() stays a child of its parent until the deferred delete is
    // handled, so find() would still see it. The null receiver makes this handle the pending ones
    // of all objects at once.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    testing::ScopedLanguage english{"en"};
    keystal::LoggerService logger;
    keystal::testing::LogRecorder quiet{logger};
    keystal::testing::TempPreferenceStore prefs;
    RecordingCommands commands{logger};
    // Shared with the fake clock the gate owns, so a test can still advance time after handing the
    // clock over.
    std::shared_ptr<testing::FakeCountdownClock::State> clock = std::make_shared<testing::FakeCountdownClock::State>();
    PowerGate gate{logger, commands, *prefs, std::make_unique<testing::FakeCountdownClock>(clock)};
    SecurityService security{logger, *prefs};
    testing::HeaderServiceSet standIns{logger};
    QWidget window;

    // The test's security and power gate, the rest stand-ins.
    HeaderServices services(AppModeService& appMode) {
        return {.docs = standIns.docs,
                .updates = standIns.updates,
                .appMode = appMode,
                .autoStart = standIns.autoStart,
                .security = security,
                .powerGate = gate,
                .mqttLink = standIns.mqttLink,
                .logger = logger};
    }
};

}  // namespace

TEST_F(SecurityUi, TheSectionShowsAndChangesTheSwitchesAndTheGracePeriod) {
    auto* popup = new SettingsPopup(ThemeMode::light, {}, services(standIns.appMode), &window);
    window.layout()->addWidget(popup);
    auto* trustedOnly = find<ToggleSwitch>("trustedOnlySwitch");
    auto* testMode = find<ToggleSwitch>("testModeSwitch");
    ASSERT_NE(trustedOnly, nullptr);
    ASSERT_NE(testMode, nullptr);
    EXPECT_FALSE(trustedOnly->isChecked());
    EXPECT_FALSE(testMode->isChecked());
    EXPECT_EQ(find<QPushButton>("graceChip_0")->property("current"), true);
    EXPECT_EQ(find<QLabel>("graceStandaloneHint"), nullptr) << "embedded: the wait applies, no hint";

    QTest::mouseClick(trustedOnly, Qt::LeftButton);
    QTest::mouseClick(testMode, Qt::LeftButton);
    // The new values of the switches are waited for, as the service's setters are tasks; the grace
    // period below is in place when the click returns.
    ASSERT_TRUE(waitUntil([&] { return security.requireTrusted() && security.testMode(); }));
    QTest::mouseClick(find<QPushButton>("graceChip_60"), Qt::LeftButton);
    EXPECT_EQ(gate.gracePeriodSeconds(), 60);
    EXPECT_EQ(find<QPushButton>("graceChip_60")->property("current"), true);
    EXPECT_EQ(find<QPushButton>("graceChip_0")->property("current"), false);

    // A change made elsewhere shows too.
    runTask(security.setTestMode(false));
    EXPECT_FALSE(testMode->isChecked());
    EXPECT_EQ(find<QPushButton>("graceChip_60")->text(), "60 s");
    EXPECT_EQ(find<QPushButton>("graceChip_0")->text(), "Off");

    // "Trusted phones…" opens the dialog over the window.
    QTest::mouseClick(find<QPushButton>("trustedPhonesButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find<DesktopDialog>("trustedPhonesDialog") != nullptr; }));
}

TEST_F(SecurityUi, InStandaloneModeTheWaitIsShownButCannotBeChanged) {
    testing::TempInstall install;
    install.addMarker();
    install.addServer();
    AppModeService appMode{logger};
    // The marker and the server are added before init(), after which the mode is settled; the
    // assertion stops the test if the set-up did not take.
    runTask(appMode.init());
    ASSERT_TRUE(appMode.isStandalone());
    // Set before the popup is built, so the chips must pick up a value that is already there.
    gate.setGracePeriodSeconds(30);
    auto* popup = new SettingsPopup(ThemeMode::light, {}, services(appMode), &window);
    window.layout()->addWidget(popup);
    EXPECT_NE(find<QLabel>("graceStandaloneHint"), nullptr);
    for (const int seconds : PowerGate::kGracePeriodChoices) {
        auto* chip = find<QPushButton>(QStringLiteral("graceChip_%1").arg(seconds));
        ASSERT_NE(chip, nullptr);
        EXPECT_FALSE(chip->isEnabled());
        // With 30 set, the "graceChip_30" chip is the one marked; the others stay unmarked and,
        // like it, disabled.
        EXPECT_EQ(chip->property("current").toBool(), seconds == 30);
    }
    QTest::mouseClick(find<QPushButton>("graceChip_60"), Qt::LeftButton);
    EXPECT_EQ(gate.gracePeriodSeconds(), 30);
}

TEST_F(SecurityUi, TheDialogTrustsASeenPhoneAndRemovesATrustedOne) {
    security.notePhoneSeen("192.168.1.80", "A4:5E:60:C2:11:9B", QStringLiteral("2.1.4"));
    security.notePhoneSeen("127.0.0.1");
    DesktopDialog* dialog = buildTrustedPhonesDialog(security);
    // The builder is given no parent, so the test supplies the window; find() can reach the rows
    // only after that.
    dialog->setParent(&window);
    window.layout()->addWidget(dialog);
    EXPECT_EQ(find<QWidget>("seen_127.0.0.1"), nullptr) << "the local host is always trusted";

    auto* trust = find<QPushButton>("seen_A4:5E:60:C2:11:9B_button");
    ASSERT_NE(trust, nullptr);
    QTest::mouseClick(trust, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return security.trustedPhones().size() == 1; }));
    const TrustedPhone phone = security.trustedPhones().first();
    EXPECT_EQ(phone.mac, "A4:5E:60:C2:11:9B");
    EXPECT_EQ(phone.ip, "192.168.1.80");
    settle();
    EXPECT_EQ(find<QWidget>("seen_A4:5E:60:C2:11:9B"), nullptr) << "a trusted phone leaves the seen list";

    auto* remove = find<QPushButton>("trusted_A4:5E:60:C2:11:9B_button");
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return security.trustedPhones().isEmpty(); }));
    settle();
    // Removing trust does not forget the sighting, so the phone returns to the seen list.
    EXPECT_NE(find<QWidget>("seen_A4:5E:60:C2:11:9B"), nullptr);
}

// The flat buttons (no fill of their own) read at 4.5:1 or better on the dialog, as they stand and under the
// pointer, in both themes; so do the fallback window's support line and "Quit" on its always-light background.
TEST_F(SecurityUi, FlatButtonsAndTheFallbackLinesAreReadableInBothThemes) {
    // One seen and one trusted phone, so that each of the dialog's lists has a row with a button
    // to measure.
    security.notePhoneSeen("192.168.1.80", "A4:5E:60:C2:11:9B", QStringLiteral("2.1.4"));
    runTask(security.trust(TrustedPhone{"Pixel 8", "3C:52:82:5A:1F:07", "192.168.1.77"}));
    // The colour its style sheet gives it; checked against the plain palette's, so a style that did not apply
    // cannot pass for a readable one.
    const auto textColour = [](QWidget* widget) {
        // A style sheet reaches the palette when the widget is polished; a widget that was not
        // shown yet could otherwise still report the default colours.
        widget->ensurePolished();
        const QColor colour = widget->palette().color(widget->foregroundRole());
        EXPECT_NE(colour, QPalette().color(widget->foregroundRole())) << widget->objectName().toStdString();
        return colour;
    };
    for (const keystal::ThemeData* theme : {&keystal::AppTheme::lightTheme(), &keystal::AppTheme::darkTheme()}) {
        SCOPED_TRACE(theme->dark ? "dark" : "light");
        // The current theme and the window's style sheet are set together and before the dialogs
        // are built, so both carry the same theme's colours.
        keystal::AppTheme::setCurrent(*theme);
        window.setStyleSheet(keystal::AppTheme::styleSheet(*theme));
        DesktopDialog* trusted = buildTrustedPhonesDialog(security);
        DesktopDialog* closing = buildCloseAppDialog(false);
        for (DesktopDialog* dialog : {trusted, closing}) {
            dialog->setParent(&window);
            window.layout()->addWidget(dialog);
        }
        const QList<QPushButton*> flat{find<QPushButton>("trusted_3C:52:82:5A:1F:07_button"),
                                       find<QPushButton>("seen_A4:5E:60:C2:11:9B_button"), closing->secondaryButton()};
        for (QPushButton* button : flat) {
            ASSERT_NE(button, nullptr);
            SCOPED_TRACE(button->text().toStdString());
            for (const QColor& under : {theme->surface, theme->surfaceContainer}) {
                EXPECT_GE(keystal::contrastRatio(textColour(button), under), keystal::kMinimumTextContrast);
            }
        }
        // Deleted at once, not later: both passes use the same object names, and find() in the
        // dark pass could otherwise return a button from the light one.
        delete trusted;
        delete closing;
    }
    // The current theme is held outside the fixture, so it is put back for the tests that follow.
    keystal::AppTheme::setCurrent(keystal::AppTheme::lightTheme());
    window.setStyleSheet({});

    // The fallback window stands apart from the fixture's window, so its widgets are searched from
    // itself and measured against the light theme's background.
    FallbackApp fallback(std::make_exception_ptr(std::runtime_error("boom")));
    for (const QString& name : {QStringLiteral("supportContact"), QStringLiteral("quitButton")}) {
        SCOPED_TRACE(name.toStdString());
        auto* widget = fallback.findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr);
        EXPECT_GE(keystal::contrastRatio(textColour(widget), keystal::AppTheme::lightTheme().background),
                  keystal::kMinimumTextContrast);
    }
}

TEST_F(SecurityUi, TheCountdownBringsTheWindowForwardAndCancelStopsTheAction) {
    gate.setGracePeriodSeconds(30);
    int shown = 0;
    PowerCountdown countdown(gate, &window, [&] { ++shown; });
    EXPECT_EQ(countdown.dialog(), nullptr);

    gate.request(protocol::PowerAction::restart);
    ASSERT_NE(countdown.dialog(), nullptr);
    EXPECT_EQ(shown, 1);
    auto* remaining = find<QLabel>("countdownRemaining");
    ASSERT_NE(remaining, nullptr);
    EXPECT_EQ(remaining->text(), "in 30 s");
    testing::FakeCountdownClock::advance(*clock, 12s);
    // 30 s less the 12 s that passed; the label follows the fake clock without waiting.
    EXPECT_EQ(remaining->text(), "in 18 s");

    QTest::mouseClick(countdown.dialog()->primaryButton(), Qt::LeftButton);
    // Cancelling clears the pending action at once, while the dialog may go a little later.
    EXPECT_FALSE(gate.pendingAction());
    ASSERT_TRUE(waitUntil([&] { return countdown.dialog() == nullptr; }));
    // Well past the 18 s that were left, so a countdown that was still running would have fired.
    testing::FakeCountdownClock::advance(*clock, 60s);
    EXPECT_TRUE(commands.calls.isEmpty());

    // Left alone, the dialog goes when the action runs.
    gate.request(protocol::PowerAction::sleep);
    ASSERT_NE(countdown.dialog(), nullptr);
    EXPECT_EQ(shown, 2);
    testing::FakeCountdownClock::advance(*clock, 30s);
    // One entry: the sleep that ran its 30 s, and no trace of the cancelled restart.
    EXPECT_EQ(commands.calls, QStringList{"sleep"});
    ASSERT_TRUE(waitUntil([&] { return countdown.dialog() == nullptr; }));
}

TEST_F(SecurityUi, TheStatusCardSaysWhenTestModeIsOn) {
    ScriptedServerBloc server{ServerState{}};
    ScriptedSettingsBloc settings{SettingsState{.themeMode = ThemeMode::light, .port = 8081, .isLoading = false}};
    // The two blocs stay untouched in this test, so what changes on the card comes from the
    // security service alone, and it is there when runTask() returns.
    auto* card = new MainCardSection(server, settings, security, &window);
    window.layout()->addWidget(card);
    EXPECT_FALSE(card->powerStatus()->showsTestMode());
    runTask(security.setTestMode(true));
    EXPECT_TRUE(card->powerStatus()->showsTestMode());
    runTask(security.setTestMode(false));
    EXPECT_FALSE(card->powerStatus()->showsTestMode());
}

}  // namespace sopora
