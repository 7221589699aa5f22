// The wake check in the window, over a wake check the test scripts: the line under the MAC for each state, the
// details view listing a report's checks and offering exactly its fixes, and a fix that changes nothing until its
// confirmation says yes.

#include "presentation/wake/wake_texts.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"
#include "presentation/widgets/dialogs/wake_details_dialog.hpp"
#include "presentation/widgets/sections/wake_line.hpp"
#include "scripted_wake_check.hpp"
#include "test_environment.hpp"
#include "ui_fixture.hpp"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace sopora {
namespace {

using keystal::testing::waitUntil;
using testing::fastStartupWindowsReport;
using testing::magicOffLinuxReport;
using testing::readyLinuxReport;
using wake::CheckId;
using wake::CheckResult;
using wake::FixId;

// Works on the real window with a scripted wake check behind it. A test publishes a report, looks
// at the widgets through the helpers below, and reads from the script's call lists what the
// interface asked the service to do.
class WakeUiTest : public testing::UiTest {
protected:
    testing::ScriptedWakeCheck& wake() const { return standIns->wake; }

    WakeLine* line() const { return find<WakeLine>(QStringLiteral("wakeLine")); }

    // The topmost open dialog of that name; ended ones are deleted later, which outside an event loop needs asking.
    DesktopDialog* dialog(const QString& name) const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Returns null when no such dialog is left, and the tests use that as the sign that one
        // has closed. Children come in the order they were added, so the last is the newest.
        const QList<DesktopDialog*> open = window->findChildren<DesktopDialog*>(name);
        return open.isEmpty() ? nullptr : open.last();
    }

    // Opens the details by a real mouse click on the line, so the click handling is tested too.
    // The result may be null: an ASSERT cannot be used in a function that returns a value, so each
    // caller has to check.
    DesktopDialog* openDetails() {
        QTest::mouseClick(line(), Qt::LeftButton, {}, QPoint(40, line()->height() / 2));
        DesktopDialog* details = nullptr;
        // The condition assigns details as it polls, so the pointer is already set when the wait
        // succeeds.
        EXPECT_TRUE(waitUntil([&] { return (details = dialog(QStringLiteral("wakeDetailsDialog"))) != nullptr; }));
        return details;
    }

    // isVisibleTo asks whether the label would show if parent did, so the answer does not depend
    // on the parent being on screen. The texts keep the order of the labels, which lets a test
    // compare whole lists.
    static QStringList texts(const QWidget* parent, const QString& name) {
        QStringList out;
        for (const QLabel* label : parent->findChildren<QLabel*>(name)) {
            if (label->isVisibleTo(parent)) {
                out << label->text();
            }
        }
        return out;
    }

    // Each button carries its FixId as an integer in the "fix" property. Reading that back,
    // instead of the caption, keeps the comparison independent of language.
    static std::vector<FixId> offered(const QWidget* parent, const QString& name) {
        std::vector<FixId> out;
        for (const QPushButton* button : parent->findChildren<QPushButton*>(name)) {
            if (button->isVisibleTo(parent)) {
                out.push_back(static_cast<FixId>(button->property("fix").toInt()));
            }
        }
        return out;
    }

    // Deferred deletions are carried out first, so that a button already replaced when the view
    // was rebuilt is not returned. Look the button up again after each publish rather than keeping
    // the pointer; null means the fix is not offered.
    QPushButton* fixButton(const QWidget* details, const QString& name, FixId fix) const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QPushButton* button : details->findChildren<QPushButton*>(name)) {
            if (button->isVisibleTo(details) && button->property("fix").toInt() == static_cast<int>(fix)) {
                return button;
            }
        }
        return nullptr;
    }
};

TEST_F(WakeUiTest, TheLineUnderTheMacSaysWhatTheReportSays) {
    ASSERT_NE(line(), nullptr);
    // Shown from the start: no report yet reads as unknown.
    EXPECT_TRUE(line()->isVisible());
    EXPECT_EQ(line()->text(), QStringLiteral("Wake from phone: unknown"));

    wake::Report unknown;
    unknown.checks = {{CheckId::adapter, CheckResult::unknown}};
    wake::Report wifi = magicOffLinuxReport();
    // The problem goes in right after the adapter check and so ahead of the flag's. The line names
    // the first problem in list order, which makes the reason "on Wi-Fi" and not "magic packet
    // off".
    wifi.checks.insert(wifi.checks.begin() + 1, {CheckId::medium, CheckResult::problem});
    wake::Report notAllowed = readyLinuxReport();
    notAllowed.fromSleep = notAllowed.fromShutdown = wake::Verdict::notReady;
    // Index 4 relies on the order of checks in readyLinuxReport: it has to be the one about the
    // adapter being allowed to wake the PC. If that list changes, this index has to follow.
    notAllowed.checks[4].result = CheckResult::problem;
    const struct {
        const char* name;
        std::optional<wake::Report> report;
        bool checking;
        WakeLineState state;
        QString text;
    } cases[] = {
        {"ready", readyLinuxReport(), false, WakeLineState::ready, QStringLiteral("Wake from phone: ready")},
        {"not ready, the first problem named", magicOffLinuxReport(), false, WakeLineState::notReady,
         QStringLiteral("Wake from phone: not ready (magic packet off)")},
        {"Wi-Fi comes before the flag", wifi, false, WakeLineState::notReady,
         QStringLiteral("Wake from phone: not ready (on Wi-Fi)")},
        {"the longest reason", notAllowed, false, WakeLineState::notReady,
         QStringLiteral("Wake from phone: not ready (adapter may not wake the PC)")},
        {"from sleep only", fastStartupWindowsReport(), false, WakeLineState::sleepOnly,
         QStringLiteral("Wake from phone: from sleep only")},
        {"unknown", unknown, false, WakeLineState::unknown, QStringLiteral("Wake from phone: unknown")},
        {"checking, over an earlier report", readyLinuxReport(), true, WakeLineState::checking,
         QStringLiteral("Wake from phone: checking…")},
    };
    // All cases go through the same widget one after another, so each also tests the change from
    // the state before. The checking case has to stay last, because the lines after the loop build
    // on it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wake().publish(c.report, c.checking);
        EXPECT_EQ(line()->state(), c.state);
        EXPECT_EQ(line()->text(), c.text);
        // The card grows by the reason's line and no more: the page still shows whole at the window's size.
        QCoreApplication::processEvents();
        // A maximum of 0 means there is nothing to scroll. Pending layout events are handled
        // first, since the scroll range would otherwise still belong to the previous text.
        EXPECT_EQ(find<QScrollArea>(QStringLiteral("contentScroll"))->verticalScrollBar()->maximum(), 0);
    }

    // The server's state redraws the card; the line keeps showing the service's report.
    show(ServerState{.status = ServerStatus::running, .port = 8081});
    // The redraw must not put the line back to "unknown": it still shows the checking state
    // published by the last case.
    EXPECT_EQ(line()->text(), QStringLiteral("Wake from phone: checking…"));
    wake().publish(readyLinuxReport(), false);
    EXPECT_EQ(line()->text(), QStringLiteral("Wake from phone: ready"));
}

TEST_F(WakeUiTest, TheDetailsListEveryCheckAndOfferExactlyTheReportsFixes) {
    wake::Report empty;
    const std::pair<const char*, wake::Report> reports[] = {{"linux, magic packet off", magicOffLinuxReport()},
                                                            {"windows, fast startup on", fastStartupWindowsReport()},
                                                            {"ready", readyLinuxReport()},
                                                            {"nothing read", empty}};
    for (const auto& [name, report] : reports) {
        SCOPED_TRACE(name);
        wake().publish(report);
        DesktopDialog* details = openDetails();
        ASSERT_NE(details, nullptr);

        // The expected texts come from the same function the view may use, so this comparison
        // covers number and order of the rows, not their wording. The loop after it catches a
        // missing translation, which would show up as a bare key such as "wake.…".
        QStringList expected;
        for (const wake::Check& check : report.checks) {
            expected << wakeCheckText(check);
        }
        EXPECT_EQ(texts(details, QStringLiteral("wakeCheckText")), expected);
        for (const QString& text : expected) {
            EXPECT_FALSE(text.startsWith(QLatin1String("wake."))) << text.toStdString();
        }
        // What the firmware hides is said once, also where the report does not list it.
        const bool listed = std::any_of(report.checks.begin(), report.checks.end(),
                                        [](const wake::Check& check) { return check.id == CheckId::firmware; });
        EXPECT_EQ(texts(details, QStringLiteral("wakeFirmwareNote")).size(), listed ? 0 : 1);
        EXPECT_EQ(offered(details, QStringLiteral("wakeFixButton")), report.fixes);
        // No fix has been applied through this view yet, so there is nothing to undo.
        EXPECT_TRUE(offered(details, QStringLiteral("wakeUndoButton")).empty());
        EXPECT_EQ(texts(details, QStringLiteral("wake_details_from_sleep")),
                  QStringList{wakeVerdictText(report.fromSleep)});
        EXPECT_EQ(texts(details, QStringLiteral("wake_details_from_shutdown")),
                  QStringList{wakeVerdictText(report.fromShutdown)});

        // The view follows the service while open.
        wake().publish(readyLinuxReport());
        // The dialog was not opened again: the new report reached it directly, and as it has no
        // fixes, the buttons of the old one are gone.
        EXPECT_TRUE(offered(details, QStringLiteral("wakeFixButton")).empty());

        // The next round looks its dialog up by the same name, so this one has to be gone first or
        // the old view would be found.
        details->primaryButton()->click();
        ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("wakeDetailsDialog")) == nullptr; }));
    }
    // Opening the details and following new reports only shows what the service already knows. No
    // check may be started by it.
    EXPECT_EQ(wake().checks, 0);
}

TEST_F(WakeUiTest, AFixChangesNothingUntilItsConfirmationSaysYesAndThenOffersItsUndo) {
    const struct {
        const char* name;
        wake::Report report;
        FixId fix;
        QString says;
    } cases[] = {
        {"linux with NetworkManager", magicOffLinuxReport(), FixId::enableMagicPacket,
         QStringLiteral("Sopora will set the NetworkManager connection of enp3s0 to wake on magic packet and apply it "
                        "now. You may be asked for your password.")},
        {"windows fast startup", fastStartupWindowsReport(), FixId::disableFastStartup,
         QStringLiteral("Sopora will switch fast startup off.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script outlives a single case. Its call lists are compared as a whole below, so
        // entries of the previous case have to go.
        wake().fixCalls.clear();
        wake().undoCalls.clear();
        wake().applied.clear();
        wake().publish(c.report);
        DesktopDialog* details = openDetails();
        ASSERT_NE(details, nullptr);

        // Cancel, and a click beside the confirmation, change nothing.
        for (const bool byButton : {true, false}) {
            // The confirmation is closed in two ways, by its second button and by done() without
            // an answer. Both count as no, so a dialog that ends without a choice never starts a
            // fix.
            fixButton(details, QStringLiteral("wakeFixButton"), c.fix)->click();
            DesktopDialog* confirm = nullptr;
            ASSERT_TRUE(
                waitUntil([&] { return (confirm = dialog(QStringLiteral("wakeFixConfirmation"))) != nullptr; }));
            // Only the start of the message is compared, so further sentences may follow the one
            // that says what changes.
            EXPECT_TRUE(confirm->findChild<QLabel*>(QStringLiteral("dialogMessage"))->text().startsWith(c.says));
            if (byButton) {
                confirm->secondaryButton()->click();
            } else {
                confirm->done();
            }
            ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("wakeFixConfirmation")) == nullptr; }));
            // Read only once the confirmation has gone, so that a call made while it closes would
            // be seen.
            EXPECT_TRUE(wake().fixCalls.empty());
        }

        fixButton(details, QStringLiteral("wakeFixButton"), c.fix)->click();
        DesktopDialog* confirm = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (confirm = dialog(QStringLiteral("wakeFixConfirmation"))) != nullptr; }));
        confirm->primaryButton()->click();
        // The call comes after the dialog has handed back its answer, not inside the click, so the
        // test waits for it.
        ASSERT_TRUE(waitUntil([&] { return !wake().fixCalls.empty(); }));
        // Exactly one call, even though the confirmation was opened three times.
        EXPECT_EQ(wake().fixCalls, std::vector{c.fix});

        // The service checks again and no longer offers the fix; the view offers its undo.
        wake::Report fixed = c.report;
        // Only the offer is withdrawn and the checks stay as they were, so the undo button cannot
        // depend on their results having improved.
        fixed.fixes.clear();
        wake().publish(fixed);
        QPushButton* undo = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (undo = fixButton(details, QStringLiteral("wakeUndoButton"), c.fix)); }));
        EXPECT_TRUE(offered(details, QStringLiteral("wakeFixButton")).empty());
        undo->click();
        // The undo has no confirmation of its own: the click alone leads to the call.
        ASSERT_TRUE(waitUntil([&] { return !wake().undoCalls.empty(); }));
        EXPECT_EQ(wake().undoCalls, std::vector{c.fix});

        details->primaryButton()->click();
        ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("wakeDetailsDialog")) == nullptr; }));
    }
}

TEST_F(WakeUiTest, AFixThatFailsSaysSoAndCheckAgainAsksTheService) {
    // The script now answers the fix with a failure, while the confirmation runs exactly as
    // before.
    wake().fixSucceeds = false;
    wake().publish(magicOffLinuxReport());
    DesktopDialog* details = openDetails();
    ASSERT_NE(details, nullptr);
    fixButton(details, QStringLiteral("wakeFixButton"), FixId::enableMagicPacket)->click();
    DesktopDialog* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = dialog(QStringLiteral("wakeFixConfirmation"))) != nullptr; }));
    confirm->primaryButton()->click();
    // The message appears only after the failed fix has returned. Comparing the whole list also
    // makes sure that a single status label is showing.
    ASSERT_TRUE(waitUntil([&] {
        return texts(details, QStringLiteral("wakeStatus")) ==
               QStringList{QStringLiteral("The change did not go through. The log says why.")};
    }));
    // A fix that failed has changed nothing, so offering to take it back would mislead.
    EXPECT_TRUE(offered(details, QStringLiteral("wakeUndoButton")).empty());

    // While a check runs, "Check again" waits for it.
    wake().publish(magicOffLinuxReport(), true);
    // The button is locked while checking is true, so the user cannot ask for a second check
    // during the first. The same report with checking false releases it.
    EXPECT_FALSE(details->secondaryButton()->isEnabled());
    wake().publish(magicOffLinuxReport(), false);
    ASSERT_TRUE(details->secondaryButton()->isEnabled());
    details->secondaryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return wake().checks == 1; }));
    // Asking for a new check also clears the message about the failed fix, which would otherwise
    // stand beside newer results.
    EXPECT_TRUE(texts(details, QStringLiteral("wakeStatus")).isEmpty());
}

// What a fix says it will change follows the OS and, on Linux, whether NetworkManager manages the adapter.
TEST(WakeTexts, TheConfirmationSaysWhatChangesOnThisSystem) {
    // The texts are compared in English. The scope object holds that language for this test, which
    // has no window fixture to set one.
    testing::ScopedLanguage english{QStringLiteral("en")};
    // A copy of the Linux facts that differs only in who manages the adapter, so the other wording
    // can come from that flag alone.
    wake::Facts linkFile = magicOffLinuxReport().facts;
    linkFile.managedByNetworkManager = false;
    const struct {
        const char* name;
        wake::Facts facts;
        QString text;
    } cases[] = {
        {"NetworkManager", magicOffLinuxReport().facts,
         QStringLiteral("Sopora will set the NetworkManager connection of enp3s0 to wake on magic packet and apply it "
                        "now. You may be asked for your password.")},
        {"systemd .link", linkFile,
         QStringLiteral("Sopora will write a systemd .link file that sets enp3s0 to wake on magic packet at every "
                        "start, and set the flag now. You will be asked for your password.")},
        {"Windows", fastStartupWindowsReport().facts,
         QStringLiteral("Sopora will allow Ethernet to wake the PC and switch on Wake on Magic Packet. Windows will "
                        "ask for permission.")},
    };
    // The same fix is asked about each time, and only the facts decide the text. The Windows and
    // Linux wordings can therefore be tested on one machine, whichever system runs the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wakeFixConfirmation(FixId::enableMagicPacket, c.facts), c.text);
    }
}

}  // namespace
}  // namespace sopora
