// The header's three buttons and their popups: where a popup opens, the one-at-a-time rule of the click-catching
// layer, the settings popup's sections in both modes, the language chips, the start-at-log-on switch, the update
// tile's guard, and the phone app's store tiles.

#include "async_gate.hpp"
#include "core/app_mode_service.hpp"
#include "core/desktop_config.hpp"
#include "counting_auto_start_backend.hpp"
#include "fake_host_system.hpp"
#include "header_service_set.hpp"
#include "keystal/locales/app_locales.hpp"
#include "keystal/services/localization_layer.hpp"
#include "keystal/services/localization_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/services/remote_config_service.hpp"
#include "keystal/widgets/sop_text_button.hpp"
#include "loopback_http_server.hpp"
#include "presentation/widgets/common/busy_spinner.hpp"
#include "presentation/widgets/common/toggle_switch.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"
#include "presentation/widgets/header/app_header.hpp"
#include "presentation/widgets/header/mobile_app_popup.hpp"
#include "presentation/widgets/header/settings_popup.hpp"
#include "presentation/widgets/popups/popup_layer.hpp"
#include "recording_url_opener.hpp"
#include "scripted_blocs.hpp"
#include "services/auto_start_service.hpp"
#include "services/docs_service.hpp"
#include "services/update_service.hpp"
#include "test_environment.hpp"
#include "ui_fixture.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace sopora {
namespace {

using keystal::testing::runTask;
using keystal::testing::waitUntil;

TEST(PopupPosition, CentredUnderTheButtonThenKeptOffTheRightThenTheLeftEdge) {
    struct Case {
        const char* name;
        QRect anchor;
        int popupWidth;
        int windowWidth;
        QPoint expected;
    };
    // The rule is traced by the numbers. Centred: 300 + 50 - 140 = 210, and 10 + 40 + 4 = 54 down.
    // Near the right edge, 710 is cut to 935 - 280 - 16 = 639. In the third case the centre and
    // the limit are both 510. On the left, 30 - 150 = -120 is raised to 16. In the narrow window
    // the right limit is 320 - 300 - 16 = 4, so the left margin must be applied last: the other
    // order would give 4 instead of 16.
    for (const Case& c : {
             Case{"room on both sides", {300, 10, 100, 40}, 280, 935, {210, 54}},
             Case{"near the right edge", {800, 10, 100, 40}, 280, 935, {639, 54}},
             Case{"exactly 16 from the right", {600, 0, 100, 40}, 280, 806, {510, 44}},
             Case{"near the left edge", {0, 10, 60, 40}, 300, 935, {16, 54}},
             Case{"window too narrow: the left margin wins", {100, 10, 80, 40}, 300, 320, {16, 54}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(popupPosition(c.anchor, c.popupWidth, c.windowWidth), c.expected);
    }
}

// Answers each check with `answer` once the test opens the gate, and counts the checks.
class GatedUpdateService : public UpdateService {
public:
    // The address only fills the base constructor's parameter: the override below answers without
    // fetching anything.
    explicit GatedUpdateService(keystal::LoggerService& logger)
        : UpdateService(logger, "2.2.0", QUrl("http://127.0.0.1:1/latest_version.txt")) {}

    QCoro::Task<std::optional<UpdateInfo>> checkForUpdates() override {
        // Counted before the wait, so a test can see how many checks have started while the gate
        // is still shut. The answer is read after it, so a test may set it right up to the
        // opening.
        ++checks;
        co_await gate.wait();
        co_return answer;
    }

    int checks = 0;
    std::optional<UpdateInfo> answer;
    testing::AsyncGate gate;
};

// A start-at-log-on backend whose adding of the entry can be made to fail.
class ScriptedAutoStartBackend : public testing::CountingAutoStartBackend {
public:
    QCoro::Task<bool> addGuiEntry(const QString& path) override {
        // A refusal returns before the counting base class is reached, so a failed attempt leaves
        // its number of entries as it was.
        if (!addSucceeds) {
            co_return false;
        }
        co_return co_await CountingAutoStartBackend::addGuiEntry(path);
    }
    bool addSucceeds = true;
};

class HeaderPopupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.setFixedSize(935, 515);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window is the parent and owns the header, so the fixture's plain pointer needs no
        // clean-up. A test may also delete the header early, since a deleted child takes itself
        // off its parent's list.
        header = new AppHeader(settings, services(), &window);
        layout->addWidget(header);
        layout->addStretch(1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void makeStandalone() {
        // The marker and the server have to be in place before init(), which settles the mode from
        // what it finds. Nothing turns the mode back, so a test that needs both modes has to do
        // its embedded part first.
        install.addMarker();
        install.addServer();
        runTask(appMode.init());
        ASSERT_TRUE(appMode.isStandalone());
    }

    HeaderServices services(UpdateService* otherUpdates = nullptr) {
        return {.docs = docs,
                .updates = otherUpdates != nullptr ? *otherUpdates : updates,
                .appMode = appMode,
                .autoStart = autoStart,
                .security = standIns.security,
                .powerGate = standIns.powerGate,
                .mqttLink = standIns.mqttLink,
                .logger = logger,
                .localization = &localization.layer()};
    }

    // A click where a user would click: it reaches whatever lies on top at that point of the window (the popup
    // layer when one is open), not necessarily the widget named.
    void clickAt(QPoint inWindow) {
        // QTest delivers a click straight to the widget it is given, even one that is covered, so
        // the topmost child at the point is looked up first. childAt() gives null where there is
        // only bare window, and the window then takes the click itself.
        QWidget* target = window.childAt(inWindow);
        if (target == nullptr) {
            target = &window;
        }
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, inWindow));
    }
    void clickOn(QWidget* widget) { clickAt(widget->mapTo(&window, widget->rect().center())); }

    // Looked up by name on each call and not kept, so the result is null once the popup has been
    // destroyed, and a test can check for exactly that.
    SettingsPopup* settingsPopup() const { return window.findChild<SettingsPopup*>("settingsPopup"); }
    MobileAppPopup* mobileAppPopup() const { return window.findChild<MobileAppPopup*>("mobileAppPopup"); }
    // Lets a dismissed popup layer go.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The order of these members matters. They are built from top to bottom, so the logger, the
    // preferences, the mode and the backend exist before the services that are given them. They
    // are destroyed the other way round, so the window, and the header in it, goes before the
    // services the header uses.
    testing::TempInstall install;
    testing::ScopedLanguage english{"en"};
    testing::RecordingUrlOpener browser;
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
    keystal::testing::TempPreferenceStore prefs;
    keystal::RemoteConfigService remoteConfig{logger};
    keystal::LocalizationService localization{logger, keystal::AppLocales::supportedLocales(),
                                              keystal::Locale{"en", {}, {}}, *prefs};
    DocsService docs{remoteConfig, logger, productLinks().webSite, productLinks().docsPath};
    GatedUpdateService updates{logger};
    AppModeService appMode{logger};
    std::unique_ptr<ScriptedAutoStartBackend> backend = std::make_unique<ScriptedAutoStartBackend>();
    AutoStartService autoStart{logger, appMode, *prefs, *backend};
    testing::HeaderServiceSet standIns{logger};
    ScriptedSettingsBloc settings{SettingsState{.themeMode = ThemeMode::light, .port = 8081, .isLoading = false}};
    QWidget window;
    AppHeader* header = nullptr;
};

TEST_F(HeaderPopupsTest, AClickOutsideOnlyClosesTheOpenPopupAndAtMostOneIsOpen) {
    QTest::mouseClick(header->settingsButton(), Qt::LeftButton);
    ASSERT_NE(settingsPopup(), nullptr);
    // Under its button, 4 units below it.
    const QRect button(header->settingsButton()->mapTo(&window, QPoint(0, 0)), header->settingsButton()->size());
    // The expected place is worked out from the button's real rectangle in window coordinates, so
    // the test holds whatever width the button's text gives it.
    EXPECT_EQ(settingsPopup()->pos(), popupPosition(button, SettingsPopup::kWidth, window.width()));

    // The click on "mobile app" lands on the layer: it closes the settings popup and opens nothing.
    clickOn(header->mobileAppButton());
    // Deferred deletes wait for an event loop to pick them up. They are sent by hand here, or the
    // lookup below could still find the popup that was just dismissed.
    settle();
    EXPECT_EQ(settingsPopup(), nullptr);
    EXPECT_EQ(mobileAppPopup(), nullptr);

    // The same click as before, but with the layer gone it now reaches the button and opens the
    // popup.
    clickOn(header->mobileAppButton());
    ASSERT_NE(mobileAppPopup(), nullptr);
    EXPECT_EQ(mobileAppPopup()->width(), MobileAppPopup::kWidth);
    // A click on the popup's own title keeps it open; the same button again closes it.
    clickAt(mobileAppPopup()->mapTo(&window, QPoint(60, 24)));
    settle();
    ASSERT_NE(mobileAppPopup(), nullptr);
    // Near the bottom right corner of the 935 by 515 window, well clear of the popup, so the layer
    // gets the click.
    clickAt(QPoint(900, 480));
    settle();
    EXPECT_EQ(mobileAppPopup(), nullptr);

    // The header going closes an open popup with it.
    QTest::mouseClick(header->settingsButton(), Qt::LeftButton);
    ASSERT_NE(settingsPopup(), nullptr);
    // No settle() follows: the popup has to be gone by the time the header's destructor returns,
    // not at some later turn of the event loop.
    delete header;
    EXPECT_EQ(settingsPopup(), nullptr);
}

TEST_F(HeaderPopupsTest, TheSettingsPopupHasThreeSectionsEmbeddedAndFourStandalone) {
    struct Case {
        bool standalone;
        bool autoStartSection;
    };
    // Embedded comes first because makeStandalone() cannot be undone within a test. Both rounds
    // use the same header, so the second also shows that the mode is not remembered from the first
    // opening.
    for (const Case& c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.standalone ? "standalone" : "embedded");
        if (c.standalone) {
            makeStandalone();
        }
        // Read afresh on every opening.
        QTest::mouseClick(header->settingsButton(), Qt::LeftButton);
        SettingsPopup* popup = settingsPopup();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->isStandalone(), c.standalone);
        EXPECT_NE(popup->findChild<QWidget*>("themeSection"), nullptr);
        EXPECT_NE(popup->findChild<QWidget*>("languageSection"), nullptr);
        EXPECT_EQ(popup->findChild<QWidget*>("autoStartSection") != nullptr, c.autoStartSection);
        EXPECT_NE(popup->findChild<QWidget*>("updateTile"), nullptr);
        EXPECT_EQ(popup->width(), SettingsPopup::kWidth);
        clickOn(header->settingsButton());  // lands on the layer: closes
        settle();
        ASSERT_EQ(settingsPopup(), nullptr);
    }
}

TEST_F(HeaderPopupsTest, NoThemeOptionIsRaisedWhileTheModeFollowsTheSystem) {
    SettingsPopup popup(ThemeMode::system, {}, services());
    // A property that was never set reads as false as well, so the two checks below would pass on
    // a wrong name; the check for true after the pick rules that out.
    auto raised = [&](const char* name) { return popup.findChild<QToolButton*>(name)->property("raised").toBool(); };
    EXPECT_FALSE(raised("themeOptionLight"));
    EXPECT_FALSE(raised("themeOptionDark"));

    // Through the header: the pick reaches the settings holder.
    settings.setState({.themeMode = ThemeMode::system, .port = 8081, .isLoading = false});
    QTest::mouseClick(header->settingsButton(), Qt::LeftButton);
    QTest::mouseClick(settingsPopup()->findChild<QToolButton*>("themeOptionDark"), Qt::LeftButton);
    // The popup is looked up again after the pick, which also shows that choosing a theme leaves
    // it open.
    EXPECT_TRUE(settingsPopup()->findChild<QToolButton*>("themeOptionDark")->property("raised").toBool());
    EXPECT_FALSE(settingsPopup()->findChild<QToolButton*>("themeOptionLight")->property("raised").toBool());
    // Exactly one event: moving the raised look from one option to the other must not send a
    // second change.
    ASSERT_EQ(settings.events().size(), 1u);
    EXPECT_EQ(settings.events()[0], SettingsEvent(OnChangeTheme{ThemeMode::dark}));
}

TEST_F(HeaderPopupsTest, LanguageChipsInTableOrderThreeARowAndAClickSwitchesTheLanguage) {
    localization.layer().start();
    // Set outright, so that the chip marked as current does not depend on the language of the
    // machine.
    localization.layer().setLocale(keystal::Locale{"en", {}, {}});
    SettingsPopup popup(ThemeMode::light, {}, services());
    const auto& entries = keystal::AppLocales::entries();
    auto* grid = popup.findChild<QWidget*>("languageSection")->findChild<QGridLayout*>();
    ASSERT_NE(grid, nullptr);
    // An exact count, so a filler or a stray item in the grid fails here and the loop below can
    // use one index for both lists.
    ASSERT_EQ(grid->count(), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].key.toStdString());
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(grid->itemAt(i)->widget()->objectName(), "languageChip_" + entries[i].key);
        // Three to a row: the chip at index 4 belongs in row 1, column 1. The name check above it
        // ties that cell to the table's order, so both a swapped pair and a wrong column show up.
        EXPECT_EQ(row, i / 3);
        EXPECT_EQ(column, i % 3);
        EXPECT_EQ(grid->itemAt(i)->widget()->property("current").toBool(), entries[i].key == "english");
    }

    QTest::mouseClick(popup.findChild<QPushButton*>("languageChip_spanish"), Qt::LeftButton);
    EXPECT_EQ(localization.layer().currentLocale().languageCode, "es");
    // The choice is stored as well as applied, under the language code "es" and not under the
    // table's key "spanish".
    EXPECT_EQ(prefs->getString("locale"), "es");
    EXPECT_TRUE(popup.findChild<QPushButton*>("languageChip_spanish")->property("current").toBool());
    EXPECT_FALSE(popup.findChild<QPushButton*>("languageChip_english")->property("current").toBool());
    // The popup and the header speak the new language at once.
    QCoreApplication::processEvents();
    // Both checks are needed: a missing translation that fell back to English would satisfy the
    // second one, since the button and the lookup would then agree on "Settings".
    EXPECT_NE(header->settingsButton()->text(), "Settings");
    EXPECT_EQ(header->settingsButton()->text(), localization.layer().translate("header.settings"));

    // The guides open in the interface language.
    QTest::mouseClick(header->guidesButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !browser.opened.isEmpty(); }));
    EXPECT_TRUE(browser.opened.last().toString().endsWith("/docs/es/"));
}

TEST_F(HeaderPopupsTest, TheStartUpSwitchFollowsWhatTheServiceReportsSoAFailedChangeStays) {
    // Has to come before the popup is built, because the section holding the switch is there only
    // in standalone mode.
    makeStandalone();
    SettingsPopup popup(ThemeMode::light, {}, services());
    auto* toggle = popup.findChild<ToggleSwitch*>("guiAutoStartSwitch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());

    // The backend now answers false, so the switch has to come to rest unchecked, whatever it
    // showed right after the click, and no entry may be counted.
    backend->addSucceeds = false;
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !toggle->isChecked(); }));
    EXPECT_FALSE(popup.guiAutoStart());
    EXPECT_EQ(backend->entries, 0);

    backend->addSucceeds = true;
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Waits for the popup's own value and not for the switch, which a click may flip before the
    // service has answered.
    ASSERT_TRUE(waitUntil([&] { return popup.guiAutoStart(); }));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(backend->entries, 1);
}

TEST_F(HeaderPopupsTest, ADoubleClickOnTheUpdatesTileStartsOneCheckAndItsResultDialogBlocksAnother) {
    clickOn(header->settingsButton());
    SettingsPopup* popup = settingsPopup();
    ASSERT_NE(popup, nullptr);
    auto* tile = popup->findChild<QPushButton*>("updateTile");
    // A double click presses the button twice, and the click after it makes a third try. The gate
    // is still shut, so the first check is running throughout and the other two tries must be
    // dropped.
    QTest::mouseDClick(tile, Qt::LeftButton);
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(updates.checks, 1);
    EXPECT_TRUE(popup->isChecking());
    EXPECT_TRUE(popup->findChild<BusySpinner*>("updateSpinner")->isVisible());
    EXPECT_FALSE(popup->findChild<QLabel*>("updateChevron")->isVisible());

    // A failed check ends the spinner and shows the no-updates dialog with the running version.
    updates.answer = std::nullopt;
    // The waiting check goes on from here and reads the answer set just above, so the two lines
    // cannot be swapped.
    updates.gate.open();
    ASSERT_TRUE(waitUntil([&] { return window.findChild<QWidget*>("noUpdatesDialog") != nullptr; }));
    EXPECT_FALSE(popup->isChecking());
    EXPECT_TRUE(popup->findChild<QLabel*>("updateChevron")->isVisible());
    EXPECT_TRUE(
        window.findChild<QWidget*>("noUpdatesDialog")->findChild<QLabel*>("dialogMessage")->text().contains("2.2.0"));
    // While its dialog is open, the tile starts nothing.
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(updates.checks, 1);

    // Closed with its button, the tile works again; a newer version brings the update dialog.
    QTest::mouseClick(window.findChild<DesktopDialog*>("noUpdatesDialog")->primaryButton(), Qt::LeftButton);
    // The tile stays blocked until the popup has noticed that its dialog is closed. Clicking
    // before that would be ignored, and the count below would stay at 1.
    ASSERT_TRUE(waitUntil([&] { return !popup->hasResultOpen(); }));
    updates.answer = UpdateInfo{"2.3.0", "2.2.0", true};
    // Opened ahead of the click this time, so the second check is not held up and can go straight
    // on to its dialog.
    updates.gate.open(true);
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(updates.checks, 2);
    ASSERT_TRUE(waitUntil([&] { return window.findChild<QWidget*>("updateDialog") != nullptr; }));
}

TEST_F(HeaderPopupsTest, ANewerVersionOnTheSiteEndsInTheUpdateDialogAndDownloadOpensTheDownloadPage) {
    testing::LoopbackHttpServer site;
    // The body ends in a line break, as a text file does. The exact match on the dialog's message
    // below fails if that break is taken over into the version.
    site.setReply({.body = "2.3.0\n"});
    UpdateService real(logger, "2.2.0", site.url("/latest_version.txt"));
    // Built by hand because the header was set up with the gated service. The window is its
    // parent, so the result dialog can be found there, and as a local declared after the real
    // service it is destroyed before it.
    SettingsPopup popup(ThemeMode::light, {}, services(&real), &window);
    popup.show();
    QTest::mouseClick(popup.findChild<QPushButton*>("updateTile"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return window.findChild<QWidget*>("updateDialog") != nullptr; }));
    auto* dialog = window.findChild<DesktopDialog*>("updateDialog");
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogMessage")->text(), "2.2.0 → 2.3.0");
    EXPECT_EQ(site.requests(), 1);

    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    // Checked straight after the click, so the page has to be opened within it; only the closing
    // of the dialog is given time.
    EXPECT_EQ(browser.opened, QList<QUrl>{productLinks().downloadPage});
    ASSERT_TRUE(waitUntil([&] { return !popup.hasResultOpen(); }));
}

TEST_F(HeaderPopupsTest, APopupClosedWhileTheCheckRunsShowsNothingAndDoesNotCrash) {
    QTest::mouseClick(header->settingsButton(), Qt::LeftButton);
    QTest::mouseClick(settingsPopup()->findChild<QPushButton*>("updateTile"), Qt::LeftButton);
    EXPECT_EQ(updates.checks, 1);
    // The check is suspended at the gate at this point, so the popup that started it is destroyed
    // before any answer exists.
    clickAt(QPoint(900, 480));
    settle();
    ASSERT_EQ(settingsPopup(), nullptr);
    updates.gate.open();
    // Waits until the check has really passed the gate. Without this the two checks for a missing
    // dialog would hold simply because nothing had happened yet.
    ASSERT_TRUE(waitUntil([&] { return updates.gate.passed() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.findChild<QWidget*>("noUpdatesDialog"), nullptr);
    EXPECT_EQ(window.findChild<QWidget*>("updateDialog"), nullptr);
}

TEST_F(HeaderPopupsTest, StoreTilesOpenTheirPagesAndThePopupStaysOpen) {
    QTest::mouseClick(header->mobileAppButton(), Qt::LeftButton);
    MobileAppPopup* popup = mobileAppPopup();
    ASSERT_NE(popup, nullptr);
    auto* play = popup->findChild<QPushButton*>("playStoreTile");
    auto* apple = popup->findChild<QPushButton*>("appStoreTile");
    EXPECT_EQ(play->toolTip(), "Open the app's page on Google Play");
    EXPECT_EQ(apple->toolTip(), "Open the app's page on the App Store");
    EXPECT_EQ(play->width(), apple->width());

    QTest::mouseClick(play, Qt::LeftButton);
    QTest::mouseClick(apple, Qt::LeftButton);
    // The whole list is compared, in click order, so swapped tiles or a page opened twice would
    // both fail.
    EXPECT_EQ(browser.opened, (QList<QUrl>{productLinks().playStorePage, productLinks().appStorePage}));
    // A popup that had asked to be deleted on the click would go here, so the check below also
    // covers a delayed close.
    settle();
    EXPECT_NE(mobileAppPopup(), nullptr);

    // No browser: nothing opened, one error line.
    browser.browserAvailable = false;
    // Earlier lines are dropped, so that the single record expected below can come only from the
    // failed click.
    recorder.clear();
    QTest::mouseClick(play, Qt::LeftButton);
    // Still the two pages from before: the failed attempt adds none.
    EXPECT_EQ(browser.opened.size(), 2);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].level, keystal::LogLevel::error);
}

}  // namespace
}  // namespace sopora
