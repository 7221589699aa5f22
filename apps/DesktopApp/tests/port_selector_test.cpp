// The port row: suggestions for typed text, the commit rule, the delayed commit on focus loss, picking a
// suggestion, and following the state's port.

#include "presentation/widgets/sections/port_selector.hpp"

#include "test_environment.hpp"
#include "ui_fixture.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace sopora {
namespace {

using testing::UiTest;

// Checks a port field and its suggestion list at two levels: first the plain function that maps
// typed text to suggestions, then the live widget inside a window. The fixture shows a running
// server on 8081 and adds a second line edit, so a test can move the focus in and out of the port
// field. What the widget does is read back from its text, its overlay and the events recorded by
// the settings and the server. Committing is delayed after focus loss, so tests wait for the
// overlay to close before they look at events.
TEST(PortSuggestions, FollowTheCommonPortsAndTheTypedNumber) {
    struct Case {
        QString text;
        std::vector<int> expected;
    };
    // A typed number that is a valid port comes first, followed by known ports containing those
    // digits: "1" gives 1, then 8081 and 10000. "8081" is both typed and known, yet listed once.
    // "0" counts as no input, and 70000 lies above 65535, so nothing is offered.
    const Case cases[] = {
        {QString(), {8081, 8080, 9090, 3000}},
        {QStringLiteral("0"), {8081, 8080, 9090, 3000}},
        {QStringLiteral("80"), {80, 8081, 8080, 8000}},
        {QStringLiteral("7"), {7}},
        {QStringLiteral("1"), {1, 8081, 10000}},
        {QStringLiteral("8081"), {8081}},
        {QStringLiteral("65535"), {65535}},
        {QStringLiteral("70000"), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortSelector::suggestionsFor(c.text), c.expected) << c.text.toStdString();
    }
}

class PortSelectorTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        selector = find<PortSelector>(QStringLiteral("portSelector"));
        field = find<QLineEdit>(QStringLiteral("portField"));
        ASSERT_NE(selector, nullptr);
        // The status must be running: in the starting state the field is disabled and would refuse
        // the focus.
        show(ServerState{}.copyWith({.status = ServerStatus::running, .port = 8081}));
        // The window owns this edit as its Qt parent. It needs its own show(), because a child
        // added to a window already on screen stays hidden and a hidden widget cannot take the
        // focus.
        outside = new QLineEdit(window.get());
        outside->setGeometry(0, 0, 1, 1);
        outside->show();
    }

    void focusField() {
        field->setFocus();
        ASSERT_TRUE(keystal::testing::waitUntil([&] { return field->hasFocus(); }));
    }

    // Waits for the overlay to close, not just for the focus to move, since callers read the
    // committed text and events right afterwards.
    void leaveField() {
        outside->setFocus();
        ASSERT_TRUE(keystal::testing::waitUntil([&] { return selector->overlay() == nullptr; }));
    }

    // The ports sent as OnChangePort and OnSetPort.
    std::vector<int> sentChangePorts() const {
        // Keeps order and repeats, so comparing with a one-element list also proves that the event
        // was not sent twice.
        std::vector<int> ports;
        for (const auto& event : settings->events()) {
            if (const auto* change = std::get_if<OnChangePort>(&event)) {
                ports.push_back(change->port);
            }
        }
        return ports;
    }
    std::vector<int> sentSetPorts() const {
        std::vector<int> ports;
        for (const auto& event : server->events()) {
            if (const auto* set = std::get_if<OnSetPort>(&event)) {
                ports.push_back(set->port);
            }
        }
        return ports;
    }

    PortSelector* selector = nullptr;
    QLineEdit* field = nullptr;
    QLineEdit* outside = nullptr;
};

TEST_F(PortSelectorTest, CommitRuleOnLeavingTheField) {
    struct Case {
        QString typed;
        QString textAfter;
        std::vector<int> sent;
    };
    const Case cases[] = {
        {QStringLiteral("0"), QStringLiteral("8081"), {}},
        {QString(), QStringLiteral("8081"), {}},
        {QStringLiteral("70000"), QStringLiteral("8081"), {}},
        {QStringLiteral("8081"), QStringLiteral("8081"), {}},
        {QStringLiteral("65535"), QStringLiteral("65535"), {65535}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Puts 8081 back in force for each row, so no row depends on what an earlier one
        // committed.
        show(ServerState{}.copyWith({.status = ServerStatus::running, .port = 8081}));
        server->clearEvents();
        settings->clearEvents();
        focusField();
        // Emptying the field by key is what makes the empty row work, where keyClicks then types
        // nothing.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, c.typed);
        leaveField();
        EXPECT_EQ(field->text(), c.textAfter);
        EXPECT_EQ(sentChangePorts(), c.sent);
        EXPECT_EQ(sentSetPorts(), c.sent);
    }
}

TEST_F(PortSelectorTest, ListOpensOnFocusFollowsTypingAndWaitsBeforeClosing) {
    focusField();
    ASSERT_NE(selector->overlay(), nullptr);
    // The text is still the full "8081", which matches itself alone.
    EXPECT_EQ(selector->suggestions(), std::vector<int>{8081});
    auto* current = selector->overlay()->findChild<QPushButton*>(QStringLiteral("suggestion_8081"));
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->property("current").toBool());

    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(selector->suggestions(), (std::vector<int>{8081, 8080, 9090, 3000}));
    EXPECT_EQ(selector->overlay()->findChildren<QPushButton*>().size(), 4);

    QTest::keyClicks(field, QStringLiteral("99999"));
    ASSERT_NE(selector->overlay(), nullptr);
    auto* hint = selector->overlay()->findChild<QLabel*>(QStringLiteral("suggestionHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), QStringLiteral("Enter a port"));

    // The list stays for a moment after the focus goes, so a click on it still lands.
    outside->setFocus();
    // Waits for the focus loss only, so the next check falls inside the delay before closing.
    ASSERT_TRUE(keystal::testing::waitUntil([&] { return !field->hasFocus(); }));
    EXPECT_NE(selector->overlay(), nullptr);
    ASSERT_TRUE(keystal::testing::waitUntil([&] { return selector->overlay() == nullptr; }));
    EXPECT_EQ(field->text(), QStringLiteral("8081"));
    EXPECT_TRUE(sentSetPorts().empty());
}

TEST_F(PortSelectorTest, PickingASuggestionSendsBothEventsOnce) {
    focusField();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    // 9090 is on offer only because the field was emptied first; with "8081" in it the list has a
    // single entry.
    auto* pick = selector->overlay()->findChild<QPushButton*>(QStringLiteral("suggestion_9090"));
    ASSERT_NE(pick, nullptr);
    QTest::mouseClick(pick, Qt::LeftButton);
    EXPECT_EQ(field->text(), QStringLiteral("9090"));
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(selector->overlay(), nullptr);
    EXPECT_EQ(sentChangePorts(), std::vector<int>{9090});
    EXPECT_EQ(sentSetPorts(), std::vector<int>{9090});

    // The delayed commit afterwards finds the port already in force and sends nothing more.
    ASSERT_TRUE(keystal::testing::waitUntil([&] { return !selector->isCommitPending(); }));
    EXPECT_EQ(sentSetPorts(), std::vector<int>{9090});
}

TEST_F(PortSelectorTest, FieldFollowsTheStatePortEvenWhileTyping) {
    focusField();
    QTest::keyClicks(field, QStringLiteral("12"));
    // Copying the current state changes the port alone, so the field stays enabled and the
    // half-typed text is what gets replaced.
    show(server->state().copyWith({.port = 3000}));
    EXPECT_EQ(field->text(), QStringLiteral("3000"));
}

TEST_F(PortSelectorTest, DisabledFieldTakesNoFocusAndOpensNothing) {
    show(ServerState{}.copyWith({.status = ServerStatus::starting, .port = 8081}));
    field->setFocus();
    // Nothing is expected to happen, so there is no condition to wait for; one round of events
    // gives a wrong focus change its chance to show.
    QCoreApplication::processEvents();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(selector->overlay(), nullptr);
    EXPECT_TRUE(settings->events().empty());
}

}  // namespace
}  // namespace sopora
