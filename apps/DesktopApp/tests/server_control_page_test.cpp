// The main page drawn from the server state: the start/stop button, the status text and colours, the pulse, the
// address rows, the VPN card and the log panel, and the events they send.

#include "keystal/theme/app_theme.hpp"
#include "presentation/widgets/logs/log_entry_widget.hpp"
#include "presentation/widgets/logs/logs_drawer.hpp"
#include "presentation/widgets/sections/info_row.hpp"
#include "presentation/widgets/sections/port_selector.hpp"
#include "presentation/widgets/sections/power_status_indicator.hpp"
#include "presentation/widgets/server_action_button.hpp"
#include "presentation/widgets/vpn/vpn_info_card.hpp"
#include "test_environment.hpp"
#include "ui_fixture.hpp"

#include <QAbstractAnimation>
#include <QAbstractItemModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace sopora {
namespace {

using testing::UiTest;

// Drives the main page as a user and the server would see it: a test sends a ServerState through
// show(), then reads the widgets it finds by object name and the events the page sent back. The
// widgets are looked up once and read again after later states, so the page has to update them in
// place. Colours, texts and flags are read straight after show(), while timed effects such as the
// pulse, the notice and the theme fade are waited for. The log time format is checked on its own,
// without a window.
class ServerControlPageTest : public UiTest {};

// Leaves the other fields at their defaults, so a test that needs one more chains copyWith, which
// replaces just the fields it names.
ServerState withStatus(ServerStatus status) {
    ServerState state;
    state.status = status;
    return state;
}

TEST_F(ServerControlPageTest, ActionButtonFollowsTheStatusAndSendsTheMatchingEvent) {
    // sentIndex is compared with the position of the alternative in the event variant: 0 for the
    // start event, 1 for the stop event. Reordering the alternatives of that variant breaks these
    // numbers.
    struct Case {
        ServerStatus status;
        QString label;
        bool enabled;
        bool busy;
        int sentIndex;  // index of the event kind sent by a click, -1 for none
    };
    const Case cases[] = {
        {ServerStatus::stopped, QStringLiteral("server.startServer"), true, false, 0},
        {ServerStatus::error, QStringLiteral("server.startServer"), true, false, 0},
        {ServerStatus::starting, QStringLiteral("server.starting"), false, true, -1},
        {ServerStatus::running, QStringLiteral("server.stopServer"), true, false, 1},
        {ServerStatus::stopping, QStringLiteral("server.stopping"), false, true, -1},
    };
    auto* button = find<ServerActionButton>(QStringLiteral("serverActionButton"));
    ASSERT_NE(button, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(serverStatusName(c.status).toStdString());
        show(withStatus(c.status));
        // The button holds the translation key, not the text, so the table compares keys and the
        // language plays no part in it.
        EXPECT_EQ(button->labelKey(), c.label);
        EXPECT_EQ(button->enabledFlag(), c.enabled);
        EXPECT_EQ(button->isBusy(), c.busy);
        // Drops what the previous case sent, so that the count below is about this one click.
        server->clearEvents();
        // The click goes out in the disabled states as well, because there the point is that it
        // sends nothing.
        QTest::mouseClick(button, Qt::LeftButton);
        if (c.sentIndex < 0) {
            EXPECT_TRUE(server->events().empty());
        } else {
            // Has to be an ASSERT: front() on an empty list is undefined behaviour.
            ASSERT_EQ(server->events().size(), 1u);
            EXPECT_EQ(static_cast<int>(server->events().front().index()), c.sentIndex);
        }
    }
    // The label is translated by the button itself.
    show(withStatus(ServerStatus::running));
    EXPECT_EQ(button->text(), QStringLiteral("Stop server"));
}

TEST_F(ServerControlPageTest, DisabledButtonLooksFadedNotGrey) {
    auto* button = find<ServerActionButton>(QStringLiteral("serverActionButton"));
    show(withStatus(ServerStatus::stopping));
    const QColor primary = keystal::AppTheme::current().primary;
    // rgb() leaves out the alpha, so this line proves that the hue is still the theme's primary
    // colour and the next one checks the fading separately.
    EXPECT_EQ(button->fillColor().rgb(), primary.rgb());
    // QColor keeps alpha as an integer, so 0.5 need not come back exactly; held in eight bits, for
    // example, it would be 128/255, about 0.502.
    EXPECT_NEAR(button->fillColor().alphaF(), 0.5, 0.01);
    EXPECT_NEAR(button->labelColor().alphaF(), 0.7, 0.01);
    show(withStatus(ServerStatus::stopped));
    // Compares the alpha too: the enabled button is back at the full primary colour at once, with
    // nothing left of the fading.
    EXPECT_EQ(button->fillColor(), primary);
}

TEST_F(ServerControlPageTest, StatusTextColourGlowAndIconOpacity) {
    struct Case {
        ServerStatus status;
        QString text;
        // Written as AARRGGBB and compared with rgba(), so the leading FF is part of the check:
        // each status colour is fully opaque.
        QRgb colour;
        bool glow;
        double opacity;
    };
    const Case cases[] = {
        {ServerStatus::stopped, QStringLiteral("Server stopped"), 0xFFE53935, false, 1.0},
        {ServerStatus::error, QStringLiteral("Server stopped"), 0xFFE53935, false, 1.0},
        {ServerStatus::starting, QStringLiteral("Starting"), 0xFFFFA726, false, 0.6},
        {ServerStatus::running, QStringLiteral("Server running"), 0xFF4CAF50, true, 1.0},
        {ServerStatus::stopping, QStringLiteral("Stopping"), 0xFFFFA726, false, 0.6},
    };
    auto* indicator = find<PowerStatusIndicator>(QStringLiteral("powerStatusIndicator"));
    auto* text = find<QLabel>(QStringLiteral("statusText"));
    ASSERT_NE(indicator, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(serverStatusName(c.status).toStdString());
        show(withStatus(c.status));
        EXPECT_EQ(text->text(), c.text);
        // Asks the static mapping from status to colour, not the painted widget, so it holds
        // whatever the indicator is drawing at the moment.
        EXPECT_EQ(PowerStatusIndicator::_getColor(c.status).rgba(), c.colour);
        EXPECT_EQ(indicator->hasGlow(), c.glow);
        // The target is read rather than the present opacity, so the check does not depend on how
        // far a fade has come.
        EXPECT_DOUBLE_EQ(indicator->targetIconOpacity(), c.opacity);
    }
}

TEST_F(ServerControlPageTest, TheErrorStateShowsItsReasonUnderTheStatus) {
    auto* reason = find<QLabel>(QStringLiteral("statusReason"));
    ASSERT_NE(reason, nullptr);
    const QString why = QStringLiteral("Failed to start server: The bound address is already in use");
    // copyWith keeps the status at error and adds the reason; the label needs both to show.
    show(withStatus(ServerStatus::error).copyWith({.statusReason = why}));
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text(), why);
    // The reason has its own label and does not replace the status text, which reads the same as
    // for a plain stop.
    EXPECT_EQ(find<QLabel>(QStringLiteral("statusText"))->text(), QStringLiteral("Server stopped"));
    // Only an error shows one, and an error without a known reason shows none.
    show(withStatus(ServerStatus::stopped).copyWith({.statusReason = why}));
    EXPECT_FALSE(reason->isVisible());
    show(withStatus(ServerStatus::error));
    EXPECT_FALSE(reason->isVisible());
}

TEST_F(ServerControlPageTest, PulseRunsOnlyWhileRunningAndRestartsFromZero) {
    auto* indicator = find<PowerStatusIndicator>(QStringLiteral("powerStatusIndicator"));
    EXPECT_FALSE(indicator->isPulsing());

    show(withStatus(ServerStatus::running));
    EXPECT_TRUE(indicator->isPulsing());
    // Lets the pulse get clearly away from zero first. At zero the curve and its driver are equal,
    // and a restart could not be told from a pulse that ran on.
    ASSERT_TRUE(keystal::testing::waitUntil([&] { return indicator->pulseControllerValue() > 0.05; }));
    // The ease-out curve runs ahead of the driver.
    EXPECT_GT(indicator->pulseValue(), indicator->pulseControllerValue());

    // The same status again leaves the running pulse alone.
    const double before = indicator->pulseControllerValue();
    // The new port makes this a different state with the same status, so the page is drawn again
    // without a status change. A pulse restarted here would fall back below the value read before.
    show(withStatus(ServerStatus::running).copyWith({.port = 9000}));
    EXPECT_GE(indicator->pulseControllerValue(), before);

    show(withStatus(ServerStatus::stopping));
    EXPECT_FALSE(indicator->isPulsing());
    // Stopping also puts the driver back to exactly zero, which is what lets the next run begin
    // from the start.
    EXPECT_EQ(indicator->pulseControllerValue(), 0.0);

    show(withStatus(ServerStatus::running));
    EXPECT_TRUE(indicator->isPulsing());
    EXPECT_LT(indicator->pulseControllerValue(), before + 0.05);
}

TEST_F(ServerControlPageTest, NothingAnimatesWhileTheWindowIsHidden) {
    auto* indicator = find<PowerStatusIndicator>(QStringLiteral("powerStatusIndicator"));
    show(withStatus(ServerStatus::running));
    ASSERT_TRUE(indicator->isPulsing());

    window->hide();
    // Checked without waiting: hiding the window has to stop the pulse by itself, with no new
    // state from the server.
    EXPECT_FALSE(indicator->isPulsing());
    // A status change while hidden starts nothing either.
    show(withStatus(ServerStatus::stopped));
    // The step through stopped makes this a real change to running, the one that starts the pulse
    // in a visible window.
    show(withStatus(ServerStatus::running));
    EXPECT_FALSE(indicator->isPulsing());
    // findChildren searches the whole tree below the window, so an animation owned by a nested
    // widget counts as well.
    const auto running = window->findChildren<QAbstractAnimation*>();
    EXPECT_TRUE(std::none_of(running.begin(), running.end(),
                             [](auto* a) { return a->state() == QAbstractAnimation::Running; }));

    window->show();
    // No state is sent after the window is shown, so the pulse has to come back from the status
    // the indicator already holds.
    EXPECT_TRUE(indicator->isPulsing());
}

// A window shown minimised (no tray to hide in) is "visible" without ever being on screen: nothing may pulse there,
// and the pulse comes back once the window is restored.
TEST_F(ServerControlPageTest, NothingAnimatesWhileTheWindowIsMinimised) {
    auto* indicator = find<PowerStatusIndicator>(QStringLiteral("powerStatusIndicator"));
    // Hidden first, so that the window goes to minimised without being on screen with the running
    // status in between.
    window->hide();
    show(withStatus(ServerStatus::running));
    window->showMinimized();
    // Guards the check below: if the platform did not minimise the window, a pulse would be right
    // and the test would say nothing.
    ASSERT_TRUE(window->isMinimized());
    EXPECT_FALSE(indicator->isPulsing());

    window->showNormal();
    // Waited for, because the restored state may reach the window through a later event rather
    // than inside showNormal().
    EXPECT_TRUE(keystal::testing::waitUntil([&] { return indicator->isPulsing(); }));
}

TEST_F(ServerControlPageTest, AddressRowsShowNotAvailableAndDashWithoutCopyIcon) {
    auto* ipRow = find<InfoRow>(QStringLiteral("ipRow"));
    auto* macRow = find<InfoRow>(QStringLiteral("macRow"));
    ASSERT_NE(ipRow, nullptr);

    show(ServerState{});
    EXPECT_EQ(ipRow->value(), QStringLiteral("Not available"));
    EXPECT_EQ(macRow->value(), QStringLiteral("Not available"));
    // Looked up inside the row, since the rows use the same object names for their parts and a
    // search of the whole window could hit another row.
    EXPECT_EQ(ipRow->findChild<QLabel*>(QStringLiteral("infoLabel"))->text(), QStringLiteral("IP address"));

    // An empty address is a value that was set, unlike the missing one above: it shows as a dash,
    // and there is nothing to copy.
    show(ServerState{}.copyWith({.ipAddress = QStringLiteral("192.168.1.42"), .macAddress = QString()}));
    EXPECT_EQ(ipRow->findChild<QLabel*>(QStringLiteral("infoValue"))->text(), QStringLiteral("192.168.1.42"));
    EXPECT_TRUE(ipRow->findChild<QToolButton*>(QStringLiteral("copyButton"))->isVisible());
    EXPECT_EQ(macRow->findChild<QLabel*>(QStringLiteral("infoValue"))->text(), QStringLiteral("-"));
    // The button exists even in a row without a value and is merely hidden, so the lookup can be
    // dereferenced.
    EXPECT_FALSE(macRow->findChild<QToolButton*>(QStringLiteral("copyButton"))->isVisible());
}

TEST_F(ServerControlPageTest, CopyPutsTheValueOnTheClipboardAndNoticesForTwoSeconds) {
    show(ServerState{}.copyWith({.macAddress = QStringLiteral("3C:52:82:5A:1F:07")}));
    auto* macRow = find<InfoRow>(QStringLiteral("macRow"));
    QTest::mouseClick(macRow->findChild<QToolButton*>(QStringLiteral("copyButton")), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("3C:52:82:5A:1F:07"));
    auto* notice = find<QLabel>(QStringLiteral("notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("MAC address copied to clipboard"));
    // The notice has to be gone from the window, not just faded. Four seconds is twice its
    // intended time, which leaves room for a slow machine.
    EXPECT_TRUE(keystal::testing::waitUntil([&] { return find<QLabel>(QStringLiteral("notice")) == nullptr; },
                                            std::chrono::seconds(4)));
}

TEST_F(ServerControlPageTest, VpnCardValues) {
    struct Case {
        VpnInfo vpn;
        QString value;
        bool copyIcon;
    };
    // The address is shown when there is one; a VPN without an address reads as connected and
    // still has the copy icon. The interface name and the VPN type do not appear in the value.
    const Case cases[] = {
        {VpnInfo::none(), QStringLiteral("Not detected"), false},
        {VpnInfo{true, QStringLiteral("tun0"), std::nullopt, std::nullopt}, QStringLiteral("Connected"), true},
        {VpnInfo{true, QStringLiteral("wg0"), QStringLiteral("WireGuard"), QStringLiteral("10.8.0.3")},
         QStringLiteral("10.8.0.3"), true},
    };
    auto* row = find<InfoRow>(QStringLiteral("vpnRow"));
    ASSERT_NE(row, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        show(ServerState{}.copyWith({.vpnInfo = c.vpn}));
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("infoValue"))->text(), c.value);
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("infoLabel"))->text(), QStringLiteral("VPN"));
        EXPECT_EQ(row->findChild<QToolButton*>(QStringLiteral("copyButton"))->isVisible(), c.copyIcon);
    }
}

TEST_F(ServerControlPageTest, PortFieldIsEnabledOnlyWhileStoppedOrRunning) {
    auto* field = find<QLineEdit>(QStringLiteral("portField"));
    for (auto status : {ServerStatus::stopped, ServerStatus::starting, ServerStatus::running, ServerStatus::stopping,
                        ServerStatus::error}) {
        show(withStatus(status));
        // An error leaves the field disabled although the start button is enabled in that state,
        // so the two do not follow the same rule.
        EXPECT_EQ(field->isEnabled(), status == ServerStatus::stopped || status == ServerStatus::running)
            << serverStatusName(status).toStdString();
    }
}

TEST_F(ServerControlPageTest, LogPanelListsNewestFirstAndShowsTheEmptyText) {
    auto* drawer = find<LogsDrawer>(QStringLiteral("logsDrawer"));
    auto* empty = find<QLabel>(QStringLiteral("logsEmpty"));
    ASSERT_NE(drawer, nullptr);
    EXPECT_EQ(drawer->width(), 370);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("No logs yet"));

    const QDate day(2026, 3, 1);
    auto first = std::make_shared<const LogEntry>(QDateTime(day, QTime(0, 0, 5)), QStringLiteral("first"));
    auto second = std::make_shared<const LogEntry>(QDateTime(day, QTime(9, 5, 7)), QStringLiteral("second"));
    auto third = std::make_shared<const LogEntry>(QDateTime(day, QTime(23, 59, 59)), QStringLiteral("third"));
    // The state holds the entries oldest first and the model turns them round: with three entries,
    // row 0 is the third and row 2 the first.
    show(ServerState{}.copyWith({.logs = std::vector<LogEntryPtr>{first, second, third}}));
    EXPECT_FALSE(empty->isVisible());
    // Kept for the rest of the test, so the drawer has to refill this model for a new state
    // instead of replacing it.
    QAbstractItemModel* model = drawer->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("third"));
    EXPECT_EQ(model->index(2, 0).data().toString(), QStringLiteral("first"));

    // The click has to send an event and nothing more is asked of it here; the empty list comes
    // with the next state, as it would from the server side.
    QTest::mouseClick(find<QWidget>(QStringLiteral("clearLogsButton")), Qt::LeftButton);
    ASSERT_EQ(server->events().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<OnClearLogs>(server->events().front()));

    show(ServerState{});
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(model->rowCount(), 0);
}

TEST(FormattedTime, PadsEachPartToTwoDigits) {
    const QDate day(2026, 3, 1);
    EXPECT_EQ(formattedTime(LogEntry(QDateTime(day, QTime(0, 0, 5)), QString())), QStringLiteral("00:00:05"));
    // Milliseconds are cut off, not rounded: 23:59:59.999 rounded up would read as midnight.
    EXPECT_EQ(formattedTime(LogEntry(QDateTime(day, QTime(23, 59, 59, 999)), QString())), QStringLiteral("23:59:59"));
    EXPECT_EQ(formattedTime(LogEntry(QDateTime(day, QTime(9, 5, 7)), QString())), QStringLiteral("09:05:07"));
}

TEST_F(ServerControlPageTest, ThemeFollowsTheSettingsState) {
    EXPECT_FALSE(keystal::AppTheme::current().dark);
    // Built from the current settings, so that the theme mode is the one thing that changes.
    settings->setState(settings->state().copyWith({.themeMode = ThemeMode::dark}));
    EXPECT_TRUE(keystal::AppTheme::current().dark);
    // The old look fades out over the new one.
    EXPECT_NE(find<QLabel>(QStringLiteral("themeCrossFade")), nullptr);
    // The covering label has to disappear again after the fade, otherwise the old look would stay
    // on top of the page.
    EXPECT_TRUE(keystal::testing::waitUntil([&] { return find<QLabel>(QStringLiteral("themeCrossFade")) == nullptr; }));
    // Going back checks the other direction and also leaves the shared theme light, the state this
    // test itself expects at its start.
    settings->setState(settings->state().copyWith({.themeMode = ThemeMode::light}));
    EXPECT_FALSE(keystal::AppTheme::current().dark);
}

}  // namespace
}  // namespace sopora
