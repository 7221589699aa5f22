// The dialogs over a shown window: what each one says in each mode, the result each button hands back, which of
// them a click beside them dismisses, and that an awaiting caller is never left hanging.

#include "core/desktop_config.hpp"
#include "fake_secret_store.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/widgets/dialogs/close_app_dialog.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"
#include "presentation/widgets/dialogs/migration_dialog.hpp"
#include "presentation/widgets/dialogs/mqtt_link_dialog.hpp"
#include "presentation/widgets/dialogs/no_updates_dialog.hpp"
#include "presentation/widgets/dialogs/translation_error_dialog.hpp"
#include "presentation/widgets/dialogs/update_dialog.hpp"
#include "services/command_service.hpp"
#include "services/mqtt_link_service.hpp"
#include "services/network_info_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "services/vpn_service.hpp"
#include "services/wake_check_service.hpp"
#include "test_environment.hpp"
#include "ui_fixture.hpp"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace sopora {
namespace {

using keystal::MaterialIcons;
using keystal::testing::waitUntil;
using keystal::testing::detail::TaskOutcome;

// Starts `task` and lets the test act while it waits; the outcome outlives whatever the test destroys.
template <typename T>
std::shared_ptr<TaskOutcome<T>> start(QCoro::Task<T> task) {
    // The driver and the caller share this one outcome, so a test can read `done` and `value`
    // after the task has ended. Most tests look their dialog up right after this returns, so they
    // rely on the task having run far enough to create it.
    auto outcome = std::make_shared<TaskOutcome<T>>();
    keystal::testing::detail::drive<T>(std::move(task), outcome);
    return outcome;
}

// Each test gets its own shown window, and the dialogs are found inside it by object name. The
// helpers take widgets from `window`, so none of them may be called once a test has destroyed it.
class DialogTest : public ::testing::Test {
protected:
    // The window has to be on screen before a dialog opens: `isVisible()` is true only when the
    // ancestors are shown too, and `childAt()` skips hidden children. A failed assertion here
    // makes the framework skip the test body.
    void SetUp() override {
        window = std::make_unique<QWidget>();
        // The geometry tests count on this size; content 900 pixels high, for example, cannot fit
        // into 515.
        window->setFixedSize(935, 515);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Dialogs that ended are deleted later; outside a running event loop that needs asking for.
    template <typename T = QWidget>
    T* find(const QString& name) const {
        // A null receiver with this event type carries out the pending deletions of all objects in
        // this thread. Without it a search by name could return a widget of the dialog that has
        // just ended, since the loops open dialogs of the same name again and again. A pointer
        // found earlier may therefore dangle after the next call, if its dialog has ended
        // meanwhile.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window->findChild<T*>(name);
    }
    // A missing label yields a null string, so a comparison with the expected words fails instead
    // of crashing. A null string equals an empty one, so this cannot tell a missing label from a
    // blank one.
    QString text(const QString& name) const {
        auto* label = find<QLabel>(name);
        return label != nullptr ? label->text() : QString();
    }
    // A click at the window's corner, on whatever lies on top there.
    void clickBeside() const {
        // An ended dialog that still awaits deletion could otherwise lie at the corner and take
        // the click.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // `childAt()` returns the innermost visible child at that point, or null when only the
        // bare window is there. The assertion then leaves just this helper, and the calling test
        // goes on.
        QWidget* top = window->childAt(QPoint(5, 5));
        ASSERT_NE(top, nullptr);
        // The click needs the receiver's own coordinates: a child whose origin is at (0, 0) gets
        // (5, 5), one that starts at (2, 3) gets (3, 2).
        QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(window.get(), QPoint(5, 5)));
    }
    // A barrier that exists but is hidden counts as closed, so this tells what the user sees and
    // not merely what is still allocated.
    bool dialogOpen() const {
        auto* barrier = find(QStringLiteral("dialogBarrier"));
        return barrier != nullptr && barrier->isVisible();
    }

    // Declared before the window and so destroyed after it: the texts stay English for as long as
    // a dialog may live. The literal strings in the tests depend on that.
    testing::ScopedLanguage english{QStringLiteral("en")};
    std::unique_ptr<QWidget> window;
};

TEST_F(DialogTest, CloseDialogSaysWhatClosingMeansInEachMode) {
    struct Case {
        bool standalone;
        char16_t icon;
        QString bold;
    };
    const Case cases[] = {
        {false, MaterialIcons::warning, QStringLiteral("your phone can no longer control this PC")},
        {true, MaterialIcons::info, QStringLiteral("your phone can still control this PC")},
    };
    // Each pass ends its dialog and waits for the outcome, so the next pass finds its own dialog
    // under the same name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standalone ? "standalone" : "embedded");
        auto outcome = start(showCloseAppDialog(window.get(), c.standalone));
        auto* dialog = find<DesktopDialog>(QStringLiteral("closeAppDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->icon(), c.icon);
        EXPECT_EQ(text(QStringLiteral("dialogTitle")), QStringLiteral("Close Sopora?"));
        // The tags are part of the expected text: the phrase must appear, and it must be the
        // emphasised part of the message.
        EXPECT_TRUE(
            text(QStringLiteral("dialogMessage")).contains(QStringLiteral("<b>") + c.bold + QStringLiteral("</b>")));
        EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("Keep open"));
        EXPECT_EQ(dialog->secondaryButton()->text(), QStringLiteral("Close anyway"));
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
        EXPECT_FALSE(dialogOpen());
    }
}

TEST_F(DialogTest, CloseDialogAnswersTrueOnlyForCloseAnywayAndIgnoresClicksBesideIt) {
    struct Case {
        const char* button;
        bool answer;
    };
    for (const Case& c : {Case{"dialogPrimaryButton", false}, Case{"dialogSecondaryButton", true}}) {
        SCOPED_TRACE(c.button);
        auto outcome = start(showCloseAppDialog(window.get(), false));
        clickBeside();
        // The corner click and Escape both come before the button. The dialog still being open and
        // the outcome still pending afterwards show that neither of them answered for the user.
        QTest::keyClick(find(QStringLiteral("dialogBarrier")), Qt::Key_Escape);
        EXPECT_TRUE(dialogOpen());
        EXPECT_FALSE(outcome->done);
        // The same dialog that ignored both attempts must still take its button, so this also
        // shows that they left it usable.
        QTest::mouseClick(find<QPushButton>(QString::fromLatin1(c.button)), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->value, c.answer);
    }
}

TEST_F(DialogTest, WindowGoneWhileAskingMeansKeepRunning) {
    auto outcome = start(showCloseAppDialog(window.get(), false));
    window.reset();
    // There is no wait here, unlike after a button click: the task must finish while the window is
    // being destroyed. The answer is then false, the same as for "Keep open", so a vanished window
    // never counts as consent to close.
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->value, false);
}

// Every dialog in the table is opened once for each of its buttons and once more for the click
// beside it: three times for the update dialog and twice for each of the other three, nine in all.
TEST_F(DialogTest, OtherDialogsCloseByTheirButtonsAndByAClickBesideThem) {
    const UpdateInfo update{
        .latestVersion = QStringLiteral("2.1.0"), .currentVersion = QStringLiteral("2.0.15"), .hasUpdate = true};
    // Stands in for the browser and reports failure, so no page opens during the test and the
    // primary button has to close the dialog all the same.
    const auto noBrowser = [](const QUrl&) { return false; };
    struct Case {
        QString name;
        // The lambdas below are not coroutines themselves; they only hand on the task they get.
        // What they capture by reference lives in the test body, beyond the last pass of the loop.
        std::function<QCoro::Task<void>(QWidget*)> show;
        char16_t icon;
        QString title;
        QString message;
        QStringList buttons;
    };
    const Case cases[] = {
        {QStringLiteral("updateDialog"),
         [&](QWidget* w) { return showUpdateDialog(w, update, noBrowser); },
         MaterialIcons::systemUpdate,
         QStringLiteral("Update available"),
         QStringLiteral("2.0.15 → 2.1.0"),
         {QStringLiteral("dialogPrimaryButton"), QStringLiteral("dialogSecondaryButton")}},
        {QStringLiteral("noUpdatesDialog"),
         [](QWidget* w) { return showNoUpdatesDialog(w, QStringLiteral("2.2.0")); },
         MaterialIcons::checkCircleOutline,
         QStringLiteral("You are up to date"),
         QStringLiteral("Current version: 2.2.0"),
         {QStringLiteral("dialogPrimaryButton")}},
        {QStringLiteral("migrationDialog"),
         [](QWidget* w) { return showMigrationDialog(w); },
         MaterialIcons::info,
         QStringLiteral("Welcome to the new Sopora"),
         QStringLiteral("Sopora now runs its server inside the desktop app. Update the phone app to keep controlling "
                        "this PC."),
         {QStringLiteral("dialogPrimaryButton")}},
        {QStringLiteral("translationErrorDialog"),
         [](QWidget* w) { return showTranslationErrorDialog(w, QStringLiteral("bad json"), {}); },
         MaterialIcons::translate,
         QStringLiteral("Translation Error"),
         QStringLiteral("A translation file could not be loaded. The app will display untranslated text."),
         {QStringLiteral("dialogPrimaryButton")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QStringList ways = c.buttons;
        // "beside" is a marker and not an object name; the branch below turns it into a click at
        // the corner. For the update dialog the list becomes primary, secondary, beside.
        ways.append(QStringLiteral("beside"));
        for (const QString& way : ways) {
            SCOPED_TRACE(way.toStdString());
            // Each way ends the dialog, so each one needs a fresh dialog and outcome.
            auto outcome = start(c.show(window.get()));
            auto* dialog = find<DesktopDialog>(c.name);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->icon(), c.icon);
            EXPECT_EQ(text(QStringLiteral("dialogTitle")), c.title);
            EXPECT_EQ(text(QStringLiteral("dialogMessage")), c.message);
            // A dialog with one button has a null secondary button. Comparing both sides as
            // booleans checks its presence for the update dialog and its absence for the others.
            EXPECT_EQ(dialog->secondaryButton() != nullptr, c.buttons.size() == 2);
            if (way == QStringLiteral("beside")) {
                clickBeside();
            } else {
                QTest::mouseClick(find<QPushButton>(way), Qt::LeftButton);
            }
            ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
            EXPECT_FALSE(dialogOpen());
        }
    }
}

TEST_F(DialogTest, DownloadOpensTheDownloadPageAndClosesWhetherOrNotTheBrowserOpens) {
    for (const bool browserOpens : {true, false}) {
        SCOPED_TRACE(browserOpens ? "browser opens" : "no browser");
        // A list and not a flag, so the comparison below fails on a wrong address and also on a
        // page opened twice. The callback holds it by reference, hence the wait for the outcome
        // before the pass ends.
        QList<QUrl> opened;
        const UpdateInfo update{.latestVersion = QStringLiteral("2.1.0"), .currentVersion = QStringLiteral("2.0.15")};
        auto outcome = start(showUpdateDialog(window.get(), update, [&](const QUrl& url) {
            opened.append(url);
            return browserOpens;
        }));
        QTest::mouseClick(find<QPushButton>(QStringLiteral("dialogPrimaryButton")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
        EXPECT_EQ(opened, QList<QUrl>{productLinks().downloadPage});
    }
    // "Later" opens nothing.
    bool openedLater = false;
    // The assignment is also the return value: a call would set the flag and report an opened
    // browser. The flag staying false shows that the callback was not called.
    auto later = start(showUpdateDialog(window.get(), {}, [&](const QUrl&) { return openedLater = true; }));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("dialogSecondaryButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return later->done; }));
    EXPECT_FALSE(openedLater);
}

TEST_F(DialogTest, TranslationErrorReportScrollsInsideAFixedBox) {
    // Opens the dialog with the given error, measures it, closes it, and returns its height and
    // whether the report scrolls. Everything is read before the click, because the widgets may be
    // gone once the dialog has ended.
    const auto heightFor = [&](const QString& error) {
        auto outcome = start(showTranslationErrorDialog(window.get(), error, [] { return QStringLiteral("de"); }));
        auto* dialog = find<DesktopDialog>(QStringLiteral("translationErrorDialog"));
        auto* report = find<QPlainTextEdit>(QStringLiteral("errorReport"));
        // Lets pending layout work finish, so that the sizes read below are the final ones.
        QCoreApplication::processEvents();
        const int height = dialog->height();
        EXPECT_EQ(report->height(), 120);
        // Too tall to sit centred below the header: its top edge passes below the header's titles, not through
        // them, and it still ends inside the window.
        EXPECT_GE(dialog->y(), 44);
        // `bottom()` is the last row inside the rectangle, y + height - 1. In a window 515 high it
        // may be at most 507, which leaves rows 508 to 514 free.
        EXPECT_LE(dialog->geometry().bottom(), window->height() - 8);
        EXPECT_TRUE(report->toPlainText().contains(QStringLiteral("\nApp locale: de\n")));
        EXPECT_EQ(text(QStringLiteral("supportContact")),
                  QStringLiteral("Contact the developer: ") + QString::fromLatin1(product::kSupportEmail));
        // Asks for more than a further page of hidden text, not just any overflow. Only the result
        // for the long report is checked.
        const bool scrolls = report->verticalScrollBar()->maximum() > report->verticalScrollBar()->pageStep();
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        // The fatal form would not compile here: it returns without a value, and this lambda
        // returns a pair.
        EXPECT_TRUE(waitUntil([&] { return outcome->done; }));
        return std::pair(height, scrolls);
    };
    const int shortHeight = heightFor(QStringLiteral("bad json")).first;
    // Two hundred lines far exceed the 120 pixels of the report box, so equal dialog heights show
    // that the extra text went into scrolling and not into growth.
    const auto [longHeight, longScrolls] = heightFor(QStringLiteral("line\n").repeated(200));
    EXPECT_EQ(longHeight, shortHeight);
    EXPECT_TRUE(longScrolls);
}

// A dialog taller than the window never runs past its edges: it leaves out its icon, then scrolls its content
// between the title and the buttons, which stay in view. Given room again, it shows everything.
TEST_F(DialogTest, ADialogTallerThanTheWindowKeepsItsButtonsInViewAndScrollsItsContent) {
    // The minimum height keeps the layout from squeezing the label, so in the 515 pixel window the
    // content has to scroll.
    auto* content = new QLabel(QStringLiteral("tall"));
    content->setMinimumHeight(900);
    auto outcome = start(
        showDesktopDialog(window.get(),
                          new DesktopDialog(MaterialIcons::dns, QStringLiteral("Tall"), content, QStringLiteral("OK"),
                                            [](DesktopDialog& dialog) { dialog.done(true); }),
                          false));
    auto* dialog = find<DesktopDialog>(QStringLiteral("desktopDialog"));
    auto* area = find<QScrollArea>(QStringLiteral("dialogContentArea"));
    auto* icon = find(QStringLiteral("dialogIcon"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(area, nullptr);
    QCoreApplication::processEvents();

    // Holds for both window sizes: the dialog stays within the window, whose last row is height -
    // 1, and its button within the dialog. Only the expected scrolling differs; a maximum of 0
    // means that the whole content fits.
    const auto fitsAndScrolls = [&](bool scrolls) {
        EXPECT_GE(dialog->y(), 0);
        EXPECT_LE(dialog->geometry().bottom(), window->height() - 1);
        const QRect button = dialog->primaryButton()->geometry();
        EXPECT_TRUE(dialog->rect().contains(button)) << button.y() << " in a dialog " << dialog->height() << " high";
        EXPECT_EQ(area->verticalScrollBar()->maximum() > 0, scrolls);
    };
    fitsAndScrolls(true);
    EXPECT_FALSE(icon->isVisible());

    // With 1200 pixels the 900 of the content leave 300 for the title, icon, buttons and margins.
    // The same open dialog must adapt, so its layout has to run again before it is measured.
    window->setFixedSize(935, 1200);
    QCoreApplication::processEvents();
    fitsAndScrolls(false);
    EXPECT_TRUE(icon->isVisible());

    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    // The value given to `done()` in the button's callback is what the awaiting caller receives,
    // wrapped in an optional.
    EXPECT_EQ(outcome->value, std::optional<QVariant>(QVariant(true)));
}

// A dialog that fits the window shows its content whole: the one-time migration notice, the first thing a new user
// sees, in a window with room to spare, in a language with a short and one with a long message.
TEST_F(DialogTest, TheMigrationNoticeShowsItsWholeMessageWithoutAScrollbar) {
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        SCOPED_TRACE(language.toStdString());
        // Overrides the fixture's English for one pass and must come before the dialog is created,
        // so that the dialog picks up its texts in this language.
        testing::ScopedLanguage texts{language};
        auto outcome = start(showMigrationDialog(window.get()));
        QCoreApplication::processEvents();
        auto* area = find<QScrollArea>(QStringLiteral("dialogContentArea"));
        auto* message = find<QLabel>(QStringLiteral("dialogMessage"));
        ASSERT_NE(area, nullptr);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
        EXPECT_FALSE(area->verticalScrollBar()->isVisible());
        // A label can be cut off without any scrollbar showing, so the room is also compared with
        // the height the wrapped text needs at this width.
        EXPECT_GE(area->viewport()->height(), message->heightForWidth(area->viewport()->width()));
        // The icon is the first thing a cramped dialog gives up, so its presence shows that
        // nothing had to shrink.
        EXPECT_TRUE(find(QStringLiteral("dialogIcon"))->isVisible());
        QTest::mouseClick(find<QPushButton>(QStringLiteral("dialogPrimaryButton")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    }
}

TEST_F(DialogTest, DialogsDueTogetherStackAndTheTopOneClosesFirst) {
    auto first = start(showMigrationDialog(window.get()));
    auto second = start(showNoUpdatesDialog(window.get(), QStringLiteral("2.2.0")));
    // A click beside lands on the top barrier only.
    clickBeside();
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    // The second task has ended while the first caller still waits: one click must not reach
    // through to the dialog underneath.
    EXPECT_FALSE(first->done);
    EXPECT_NE(find(QStringLiteral("migrationDialog")), nullptr);
    // Both dialogs name their button alike. The lookup deletes the ended dialog first, so the name
    // now leads to the remaining one.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("dialogPrimaryButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
}

}  // namespace
}  // namespace sopora

namespace sopora {
namespace {

// The MQTT link's dialog: a plain line to another machine is saved only with the explicit choice, whose reason the
// dialog shows; the password goes to the keychain and nowhere else. The link stays off: nothing connects.
TEST_F(DialogTest, MqttDialogAsksForTheChoiceOfAPlainLineAndKeepsThePasswordInTheKeychain) {
    sopora::testing::FakeSecretStore secrets;
    // Installed before the link is created, so that the password ends up in the fake store and not
    // in the keychain of the machine running the tests.
    platform::ScopedSecretStore scopedSecrets(secrets);
    keystal::LoggerService logger;
    keystal::testing::LogRecorder quiet(logger);
    keystal::testing::TempPreferenceStore prefs;
    SecurityService security(logger, *prefs);
    CommandService commands(logger);
    PowerGate gate(logger, commands, *prefs);
    sopora::VpnService vpn(logger);
    sopora::NetworkInfoService network(logger, vpn);
    sopora::WakeCheckService wakeCheck(logger, network);
    // Built last because it takes the services above by reference; locals are destroyed in reverse
    // order, so it also goes first. The name given here shows up as the placeholder of the device
    // name field.
    MqttLinkService link(logger, *prefs, security, gate, wakeCheck, QStringLiteral("DESK-PC"), QStringLiteral("2.2.0"));

    const auto outcome = start(showMqttLinkDialog(window.get(), link));
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("mqttDeviceName"))->placeholderText(), "DESK-PC");
    // An address of another machine, which is what makes the explicit choice necessary once TLS is
    // off.
    find<QLineEdit>(QStringLiteral("mqttHost"))->setText(QStringLiteral("192.168.1.20"));
    find<QLineEdit>(QStringLiteral("mqttUser"))->setText(QStringLiteral("sopora"));
    find<QLineEdit>(QStringLiteral("mqttPassword"))->setText(QStringLiteral("hunter2"));
    // The switch starts on, so one click turns TLS off and brings up the reason.
    QTest::mouseClick(find<QWidget>(QStringLiteral("mqttTlsSwitch")), Qt::LeftButton);
    EXPECT_TRUE(find<QLabel>(QStringLiteral("mqttPlainWhy"))->isVisible());
    EXPECT_TRUE(text(QStringLiteral("mqttPlainWhy")).startsWith("Without TLS the password"));

    // Without the choice nothing is stored and the dialog says why.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("dialogPrimaryButton")), Qt::LeftButton);
    EXPECT_TRUE(dialogOpen());
    EXPECT_EQ(text(QStringLiteral("mqttResult")),
              "A plain connection to another machine needs your explicit choice below.");
    // The host was typed but must not have reached the settings: a refused save leaves them as
    // they were, not partly written.
    EXPECT_EQ(link.settings().host, QString());

    // Only the choice is added; the other fields keep what was typed, and the second save must
    // take it from there.
    find<QCheckBox>(QStringLiteral("mqttAllowPlain"))->setChecked(true);
    QTest::mouseClick(find<QPushButton>(QStringLiteral("dialogPrimaryButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    const MqttSettings stored = link.settings();
    EXPECT_EQ(stored.host, "192.168.1.20");
    EXPECT_EQ(stored.port, MqttSettings::kPlainPort) << "the usual port follows the TLS switch";
    EXPECT_FALSE(stored.tls);
    EXPECT_TRUE(stored.allowPlain);
    // Saving stores the details but does not switch the link on.
    EXPECT_FALSE(stored.enabled);
    EXPECT_EQ(secrets.entries.value(MqttLinkService::kPasswordKey), "hunter2");
    // Searches the raw preference file, so the password would be noticed under any key. The file
    // has to open, or the search would prove nothing.
    QFile file(prefs.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("hunter2"));
    EXPECT_TRUE(link.isIdle());
}

TEST_F(DialogTest, MqttDialogStaysOpenAndSaysSoWhenTheKeychainCannotStoreThePassword) {
    sopora::testing::FakeSecretStore secrets;
    // Set before the dialog saves, so the first attempt meets a store that refuses to write.
    secrets.failing = true;
    platform::ScopedSecretStore scopedSecrets(secrets);
    keystal::LoggerService logger;
    keystal::testing::LogRecorder quiet(logger);
    keystal::testing::TempPreferenceStore prefs;
    SecurityService security(logger, *prefs);
    CommandService commands(logger);
    PowerGate gate(logger, commands, *prefs);
    sopora::VpnService vpn(logger);
    sopora::NetworkInfoService network(logger, vpn);
    sopora::WakeCheckService wakeCheck(logger, network);
    MqttLinkService link(logger, *prefs, security, gate, wakeCheck, QStringLiteral("DESK-PC"), QStringLiteral("2.2.0"));

    const auto outcome = start(showMqttLinkDialog(window.get(), link));
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(); }));
    // TLS is left on here, so no question about a plain line gets in the way and the keychain is
    // the only obstacle.
    find<QLineEdit>(QStringLiteral("mqttHost"))->setText(QStringLiteral("broker.lan"));
    find<QLineEdit>(QStringLiteral("mqttUser"))->setText(QStringLiteral("sopora"));
    find<QLineEdit>(QStringLiteral("mqttPassword"))->setText(QStringLiteral("hunter2"));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("dialogPrimaryButton")), Qt::LeftButton);
    EXPECT_TRUE(dialogOpen());
    // The failed save must not end the task, or the caller would go on as if the dialog were
    // finished.
    EXPECT_FALSE(outcome->done);
    EXPECT_EQ(text(QStringLiteral("mqttResult")),
              "The keychain could not store the password (the keychain is locked). Nothing connects until it can; "
              "save again once the keychain works.");
    EXPECT_TRUE(link.isIdle());

    secrets.failing = false;
    // The password is not typed again: the dialog must have kept it after the failure for this
    // second click to store it.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("dialogPrimaryButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(secrets.entries.value(MqttLinkService::kPasswordKey), "hunter2");
}

}  // namespace
}  // namespace sopora
