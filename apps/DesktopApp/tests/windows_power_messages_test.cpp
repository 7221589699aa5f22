// What Windows' power and session messages mean, as the seam's translator reads them; runs on every OS.

#include "platform/power_events.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using sopora::platform::PowerEvent;
using sopora::platform::PowerEventKind;
using sopora::platform::WakeReason;
using sopora::platform::WindowsPowerMessages;
namespace wm = sopora::platform::windows_messages;

namespace {

// One step of a case. The loop below looks at userWaitEnds first, so when it is set the three
// numbers are not read.
struct Message {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    bool userWaitEnds = false;  // not a message: the seam's wait for a user's sign ran out
};

// The members left out keep their defaults: lParam is 0 and userWaitEnds is false, so each of
// these three is fed to the translator as a real message.
const Message kSuspend{wm::kPowerBroadcast, wm::kSuspend};
const Message kResumeAutomatic{wm::kPowerBroadcast, wm::kResumeAutomatic};
const Message kResumeSuspend{wm::kPowerBroadcast, wm::kResumeSuspend};
const Message kUserWaitEnds{.userWaitEnds = true};

const PowerEvent kSleep{.kind = PowerEventKind::goingToSleep};
const PowerEvent kByNetwork{.kind = PowerEventKind::resumed, .wake = WakeReason::network};
const PowerEvent kByUser{.kind = PowerEventKind::resumed, .wake = WakeReason::user};

}  // namespace

TEST(WindowsPowerMessages, SequencesOfMessagesBecomeTheseEvents) {
    struct Case {
        std::string name;
        std::vector<Message> messages;
        std::vector<PowerEvent> events;
    };
    // The order inside a case matters, because a message's meaning depends on those before it. In
    // "twice asleep and awake" seven steps give four events: the first wake is settled by the end
    // of the wait (network), the second by kResumeSuspend (user), and the kUserWaitEnds that
    // follows adds nothing because that resume has already been told.
    const std::vector<Case> cases{
        {"a suspend", {kSuspend}, {kSleep}},
        {"woken by a user", {kSuspend, kResumeAutomatic, kResumeSuspend}, {kSleep, kByUser}},
        {"woken by the network", {kSuspend, kResumeAutomatic, kUserWaitEnds}, {kSleep, kByNetwork}},
        {"a user sits down after a network wake: no second resume",
         {kSuspend, kResumeAutomatic, kUserWaitEnds, kResumeSuspend},
         {kSleep, kByNetwork}},
        {"the user's notice alone", {kSuspend, kResumeSuspend}, {kSleep, kByUser}},
        {"a resume without a suspend seen", {kResumeAutomatic, kUserWaitEnds, kResumeSuspend}, {}},
        {"twice asleep and awake",
         {kSuspend, kResumeAutomatic, kUserWaitEnds, kSuspend, kResumeAutomatic, kResumeSuspend, kUserWaitEnds},
         {kSleep, kByNetwork, kSleep, kByUser}},
        {"shutdown or restart", {{wm::kQueryEndSession, 0, 0}}, {{.kind = PowerEventKind::shuttingDown}}},
        {"log-off", {{wm::kQueryEndSession, 0, wm::kEndSessionLogOff}}, {{.kind = PowerEventKind::sessionEnding}}},
        {"an installer closes the app",
         {{wm::kQueryEndSession, 0, wm::kEndSessionCloseApp}},
         {{.kind = PowerEventKind::sessionEnding}}},
        {"the end itself and other messages say nothing new",
         {{wm::kEndSession, 1, 0}, {wm::kPowerBroadcast, 0x000A, 0}, {0x0010, 0, 0}},
         {}},
    };
    for (const Case& c : cases) {
        // The translator remembers what it was fed, so each case gets a new one. With a shared
        // one, a suspend left over from one case would make "a resume without a suspend seen"
        // report a resume.
        WindowsPowerMessages translator;
        std::vector<PowerEvent> events;
        for (const Message& m : c.messages) {
            std::optional<PowerEvent> event;
            if (m.userWaitEnds) {
                event = translator.userWaitEnded();
            } else {
                event = translator.feed(m.message, m.wParam, m.lParam).event;
            }
            // A step without an event leaves no gap in the list, so the comparison below checks
            // the count and order of events but not which step produced each one.
            if (event) {
                events.push_back(*event);
            }
        }
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name
        // tells which one failed.
        EXPECT_EQ(events, c.events) << c.name;
    }
}

// The three feeds share one translator on purpose: the same automatic resume answers false first
// and true once the suspend has come between.
TEST(WindowsPowerMessages, OnlyAResumeAfterASuspendAsksTheSeamToWaitForAUser) {
    WindowsPowerMessages translator;
    EXPECT_FALSE(translator.feed(wm::kPowerBroadcast, wm::kResumeAutomatic, 0).waitForUser);
    EXPECT_FALSE(translator.feed(wm::kPowerBroadcast, wm::kSuspend, 0).waitForUser);
    EXPECT_TRUE(translator.feed(wm::kPowerBroadcast, wm::kResumeAutomatic, 0).waitForUser);
}
