// The power events service over a fake seam: what the screen's log says for each event, the listeners' work
// awaited before the system is let go, the budget that ends a listener that hangs, Sopora's own actions told once,
// and dispose. Power actions reach a recording CommandService, never a real program.

#include "services/power_events_service.hpp"

#include "async_gate.hpp"
#include "fake_power_events.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "services/power_gate.hpp"
#include "support/recording_commands.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;
using keystal::testing::waitUntil;
using sopora::PowerEventsService;
using sopora::platform::PowerEvent;
using sopora::platform::PowerEventKind;
using sopora::platform::ShutdownKind;
using sopora::platform::WakeReason;
using sopora::protocol::PowerAction;
using sopora::testing::AsyncGate;

namespace {

// Whether the work the system waits for has ended: the moment it would be let go.
struct Release {
    // Shared with the watching coroutine, so setting the flag stays valid even if the work ends
    // after this Release is gone.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    QCoro::Task<void> watching;
};

// Both parameters are taken by value, so they live in the coroutine's frame and outlast the
// caller, which returns while the work is still suspended.
QCoro::Task<void> markWhenEnded(QCoro::Task<void> work, std::shared_ptr<bool> done) {
    co_await std::move(work);
    *done = true;
}

class PowerEvents : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&service, &PowerEventsService::logLine, [this](const QString& line) { screen << line; });
        QObject::connect(&service, &PowerEventsService::powerEvent,
                         [this](const PowerEvent& event) { told.push_back(event); });
        // Runs init to its end after the signals are connected, so each test starts with a
        // listening service and no line is missed.
        keystal::testing::runTask(service.init());
    }

    // Plays the system announcing an event. It returns while listeners may still be at work, and
    // done turns true only when the task from the seam ends, which is the moment the system could
    // go ahead.
    Release fire(PowerEvent event) {
        Release release;
        release.watching = markWhenEnded(seam.fire(event), release.done);
        return release;
    }

    // Declared in order of need: the logger serves the rest, the gate takes the commands and
    // preferences, and the service comes last because it is given the gate and the seam.
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
    keystal::testing::TempPreferenceStore prefs;
    sopora::testing::RecordingCommands commands{logger};
    sopora::PowerGate gate{logger, commands, *prefs};
    sopora::testing::FakePowerEvents seam;
    PowerEventsService service{logger, gate, seam};
    QStringList screen;
    std::vector<PowerEvent> told;
};

}  // namespace

TEST_F(PowerEvents, EachEventHasItsLineOnTheScreenAndInTheLog) {
    struct Case {
        PowerEvent event;
        QString line;
    };
    // A shutdown of unknown kind reads the same as a power-off; only a restart has a line of its
    // own. In the same way, a resume names its cause only when one is known.
    const std::vector<Case> cases{
        {{.kind = PowerEventKind::goingToSleep}, "😴 Going to sleep"},
        {{.kind = PowerEventKind::shuttingDown}, "⏻ Shutting down"},
        {{.kind = PowerEventKind::shuttingDown, .shutdown = ShutdownKind::powerOff}, "⏻ Shutting down"},
        {{.kind = PowerEventKind::shuttingDown, .shutdown = ShutdownKind::restart}, "🔄 Restarting"},
        {{.kind = PowerEventKind::sessionEnding}, "👋 Session ending"},
        {{.kind = PowerEventKind::resumed, .wake = WakeReason::network}, "☀️ Woke up (by the network)"},
        {{.kind = PowerEventKind::resumed, .wake = WakeReason::user}, "☀️ Woke up (by a user)"},
        {{.kind = PowerEventKind::resumed}, "☀️ Woke up"},
    };
    for (const Case& c : cases) {
        // Screen and log are emptied for each row, so the checks for exactly one line cover this
        // event alone. The list of told events keeps growing, which is why its last entry is
        // compared.
        screen.clear();
        recorder.clear();
        const Release release = fire(c.event);
        ASSERT_TRUE(waitUntil([&] { return *release.done; })) << c.line.toStdString();
        EXPECT_EQ(screen, QStringList{c.line});
        ASSERT_EQ(recorder.records().size(), 1u) << c.line.toStdString();
        EXPECT_EQ(recorder.records()[0].message, c.line);
        EXPECT_EQ(recorder.records()[0].tag, PowerEventsService::kTag);
        EXPECT_EQ(told.back(), c.event);
    }
}

TEST_F(PowerEvents, TheSystemIsLetGoOnlyWhenEveryListenersWorkHasEnded) {
    AsyncGate first;
    AsyncGate second;
    std::vector<PowerEvent> prepared;
    QObject owner;
    service.addPreparation(&owner, [&](const PowerEvent& event) -> QCoro::Task<void> {
        prepared.push_back(event);
        co_await first.wait();
    });
    service.addPreparation(&owner, [&](const PowerEvent&) { return second.wait(); });

    const Release sleep = fire({.kind = PowerEventKind::goingToSleep});
    // Both listeners waiting at the same time shows that they run side by side. Run one after the
    // other, the second would not start until the first gate opened, and this wait would fail.
    ASSERT_TRUE(waitUntil([&] { return first.waiting() == 1 && second.waiting() == 1; }));
    EXPECT_EQ(screen, QStringList{"😴 Going to sleep"}) << "told before the work, not after";
    first.open();
    ASSERT_TRUE(waitUntil([&] { return first.passed() == 1; }));
    // One gate has been passed and the other is still closed, so a release here would mean that
    // the service waits for the first listener to end and not for all.
    EXPECT_FALSE(*sleep.done) << "one listener is still at work";
    second.open();
    EXPECT_TRUE(waitUntil([&] { return *sleep.done; }));

    // A resume is told after the fact: nothing to wait for, and nothing is prepared.
    const Release resume = fire({.kind = PowerEventKind::resumed});
    EXPECT_TRUE(waitUntil([&] { return *resume.done; }));
    EXPECT_EQ(prepared, (std::vector<PowerEvent>{{.kind = PowerEventKind::goingToSleep}}));
    EXPECT_EQ(first.waiting() + second.waiting(), 0);
}

TEST_F(PowerEvents, TheBudgetEndsAListenerThatHangsAndAFailingOneDoesNotHoldTheOthers) {
    // Short enough to keep the test quick; the same figure comes back in the warning below.
    seam.budgetToGive = 50ms;
    AsyncGate never;
    bool steadyDone = false;
    QObject owner;
    service.addPreparation(&owner, [&](const PowerEvent&) { return never.wait(); });
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // exception is stored in the task and comes out where the service awaits it, not from the call
    // itself.
    service.addPreparation(&owner, [](const PowerEvent&) -> QCoro::Task<void> {
        throw std::runtime_error("broker gone");
        co_return;
    });
    service.addPreparation(&owner, [&](const PowerEvent&) -> QCoro::Task<void> {
        steadyDone = true;
        co_return;
    });

    const Release shutdown = fire({.kind = PowerEventKind::shuttingDown});
    ASSERT_TRUE(waitUntil([&] { return *shutdown.done; }));
    EXPECT_TRUE(steadyDone);
    EXPECT_EQ(never.waiting(), 1) << "the hanging one was not awaited to its end";
    // Keeps warnings only, since the "Shutting down" line is logged as well.
    const QStringList warnings = [&] {
        QStringList lines;
        for (const auto& record : recorder.records()) {
            if (record.level == keystal::LogLevel::warning) {
                lines << record.message;
            }
        }
        return lines;
    }();
    // The order follows the events: the failing listener ends at once, the budget runs out 50 ms
    // later.
    EXPECT_EQ(warnings, (QStringList{"⚠️ A listener failed before the power event: broker gone",
                                     "⚠️ Listeners still busy after 50 ms: the system goes ahead"}));
    // The hanging work ends later, with nobody waiting for it any more.
    never.open();
    // Waiting here also lets the leftover coroutine finish while the gate it waits on still
    // exists.
    EXPECT_TRUE(waitUntil([&] { return never.passed() == 1; }));
}

TEST_F(PowerEvents, SoporasOwnActionIsToldOnceWithWhatTheSystemDoesNotSay) {
    // No grace period is set, so the command runs within this call and the line is told before the
    // system has said anything.
    gate.request(PowerAction::restart, QStringLiteral("192.0.2.7"));
    EXPECT_EQ(commands.calls, QStringList{"restart"});
    EXPECT_EQ(screen, QStringList{"🔄 Restarting"});

    // The system's own event follows: its listeners run, its line is not told again, and it learns it is a restart.
    const Release shutdown = fire({.kind = PowerEventKind::shuttingDown});
    ASSERT_TRUE(waitUntil([&] { return *shutdown.done; }));
    EXPECT_EQ(screen, QStringList{"🔄 Restarting"});
    ASSERT_EQ(told.size(), 1u);
    // The system's event did not say which kind of shutdown it was; the restart was filled in from
    // the request. It is also the sole event told, so the request itself sent none.
    EXPECT_EQ(told[0], (PowerEvent{.kind = PowerEventKind::shuttingDown, .shutdown = ShutdownKind::restart}));

    // An event of another kind is the system's own.
    gate.request(PowerAction::sleep);
    const Release otherKind = fire({.kind = PowerEventKind::sessionEnding});
    ASSERT_TRUE(waitUntil([&] { return *otherKind.done; }));
    // After a resume, the next sleep from the Start menu is told again.
    const Release resume = fire({.kind = PowerEventKind::resumed});
    const Release sleep = fire({.kind = PowerEventKind::goingToSleep});
    ASSERT_TRUE(waitUntil([&] { return *resume.done && *sleep.done; }));
    // The first sleep line comes from the request at the gate, the last one from the system's own
    // event after the resume. The session ending in between is told because it does not match the
    // requested sleep.
    EXPECT_EQ(screen, (QStringList{"🔄 Restarting", "😴 Going to sleep", "👋 Session ending", "☀️ Woke up",
                                   "😴 Going to sleep"}));
}

TEST_F(PowerEvents, DisposeStopsListeningAndAGoneOwnersWorkIsNotAsked) {
    EXPECT_EQ(seam.starts, 1);
    seam.sayUnavailable("no system bus");
    EXPECT_EQ(recorder.startingWith("⚠️ Power events: no system bus").size(), 1u);

    int asked = 0;
    {
        // The owner lives only in this inner scope and is gone before the event fires, which ends
        // its preparation. The counter sits outside, so it can still be read afterwards.
        QObject owner;
        service.addPreparation(&owner, [&](const PowerEvent&) -> QCoro::Task<void> {
            ++asked;
            co_return;
        });
    }
    const Release sleep = fire({.kind = PowerEventKind::goingToSleep});
    ASSERT_TRUE(waitUntil([&] { return *sleep.done; }));
    EXPECT_EQ(asked, 0);

    service.dispose();
    EXPECT_EQ(seam.stops, 1);
    EXPECT_FALSE(seam.listening());
    screen.clear();
    // Before dispose, a request like this would put its line on the screen at once, as the restart
    // test shows.
    gate.request(PowerAction::shutdown);
    EXPECT_TRUE(screen.isEmpty()) << "nothing is told after dispose";
    // A second dispose is allowed and does not stop the seam again.
    service.dispose();
    EXPECT_EQ(seam.stops, 1);
}
