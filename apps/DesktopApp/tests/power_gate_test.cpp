// The grace period between an accepted power request and its action, on a clock the test moves by hand.
// Actions reach a recording CommandService, never a real program.

#include "services/power_gate.hpp"

#include "fake_countdown_clock.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "services/command_service.hpp"
#include "support/recording_commands.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using sopora::PowerGate;
using sopora::protocol::PowerAction;
using sopora::testing::FakeCountdownClock;

namespace {

using sopora::testing::RecordingCommands;

class GracePeriod : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&gate, &PowerGate::logLine, [this](const QString& line) { lines << line; });
        QObject::connect(&gate, &PowerGate::countdownChanged, [this] { shown << gate.remainingSeconds(); });
    }
    void advance(std::chrono::milliseconds by) { FakeCountdownClock::advance(*clock, by); }

    keystal::LoggerService logger;
    keystal::testing::LogRecorder quiet{logger};
    keystal::testing::TempPreferenceStore prefs;
    RecordingCommands commands{logger};
    std::shared_ptr<FakeCountdownClock::State> clock = std::make_shared<FakeCountdownClock::State>();
    PowerGate gate{logger, commands, *prefs, std::make_unique<FakeCountdownClock>(clock)};
    QStringList lines;
    QList<int> shown;
};

}  // namespace

TEST_F(GracePeriod, IsOffByDefaultAndOnlyTheOfferedChoicesAreStored) {
    EXPECT_EQ(gate.gracePeriodSeconds(), 0);
    for (const auto action : {PowerAction::shutdown, PowerAction::restart, PowerAction::sleep}) {
        gate.request(action);
    }
    EXPECT_EQ(commands.calls, (QStringList{"shutdown", "restart", "sleep"})) << "no period: each runs at once";
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_FALSE(gate.pendingAction());

    for (const int refused : {-1, 5, 3600}) {
        EXPECT_FALSE(gate.setGracePeriodSeconds(refused)) << refused;
    }
    EXPECT_TRUE(gate.setGracePeriodSeconds(30));
    EXPECT_EQ(prefs->getInt(PowerGate::kGracePeriodKey), 30);
    // A value that is not a choice (edited by hand) must not make an action wait for an hour.
    prefs->setInt(PowerGate::kGracePeriodKey, 3600);
    EXPECT_EQ(gate.gracePeriodSeconds(), 0);
}

TEST_F(GracePeriod, CancelStopsTheActionForGood) {
    gate.setGracePeriodSeconds(10);
    gate.request(PowerAction::restart);
    EXPECT_EQ(gate.pendingAction(), PowerAction::restart);
    EXPECT_EQ(gate.remainingSeconds(), 10);
    advance(4500ms);
    EXPECT_EQ(gate.remainingSeconds(), 6);
    EXPECT_TRUE(commands.calls.isEmpty());

    EXPECT_TRUE(gate.cancel());
    EXPECT_FALSE(gate.pendingAction());
    EXPECT_EQ(lines.last(), "[POWER] RESTART cancelled on this PC");
    advance(60s);
    EXPECT_TRUE(commands.calls.isEmpty());
    EXPECT_FALSE(gate.cancel()) << "nothing left to cancel";
    EXPECT_EQ(lines.count("[POWER] RESTART cancelled on this PC"), 1);
}

TEST_F(GracePeriod, TheActionRunsOnceWhenTheCountdownEnds) {
    gate.setGracePeriodSeconds(10);
    gate.request(PowerAction::shutdown);
    EXPECT_EQ(lines, QStringList{"[POWER] SHUTDOWN on this PC in 10 s unless cancelled"});
    advance(9800ms);
    EXPECT_TRUE(commands.calls.isEmpty()) << "not a moment early";
    advance(PowerGate::kTickInterval);
    EXPECT_EQ(commands.calls, QStringList{"shutdown"});
    EXPECT_FALSE(gate.pendingAction());
    // Each whole second once, from the start to the end.
    EXPECT_EQ(shown, (QList<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    advance(60s);
    EXPECT_EQ(commands.calls, QStringList{"shutdown"});

    // The next request counts down afresh.
    gate.request(PowerAction::sleep);
    EXPECT_EQ(gate.remainingSeconds(), 10);
}

TEST_F(GracePeriod, ASecondRequestDuringTheCountdownStartsNothing) {
    gate.setGracePeriodSeconds(30);
    gate.request(PowerAction::shutdown);
    advance(20s);
    // The same action again, then another one: neither pushes the deadline back nor replaces what is shown.
    gate.request(PowerAction::shutdown);
    gate.request(PowerAction::restart);
    EXPECT_EQ(gate.pendingAction(), PowerAction::shutdown);
    EXPECT_EQ(gate.remainingSeconds(), 10);
    EXPECT_EQ(lines.mid(1), (QStringList{"[POWER] SHUTDOWN already counting down on this PC",
                                         "[POWER] RESTART ignored: SHUTDOWN is counting down on this PC"}));
    advance(10s);
    EXPECT_EQ(commands.calls, QStringList{"shutdown"});

    // A period chosen meanwhile applies from the next request; the running deadline stays.
    gate.request(PowerAction::sleep);
    gate.setGracePeriodSeconds(60);
    advance(30s);
    EXPECT_EQ(commands.calls, (QStringList{"shutdown", "sleep"}));
}
