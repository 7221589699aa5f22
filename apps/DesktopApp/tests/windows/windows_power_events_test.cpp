// The Windows power events seam for real: its hidden top-level window takes the broadcasts Windows sends before a
// suspend, after a resume and before the session ends (here sent by the test, under Wine), answers only once the
// listener's work has ended or the budget has, and tells a wake by the network from one by a user.

#include "platform/windows/windows_power_events.hpp"

#include "test_environment.hpp"

#include <QCoro/QCoroSignal>
#include <QTimer>

#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using keystal::testing::waitUntil;
using sopora::platform::PowerEvent;
using sopora::platform::PowerEventKind;
using sopora::platform::WakeReason;
using sopora::platform::WindowsPowerEvents;
using namespace std::chrono_literals;

namespace {

// Work that ends on the event loop after `after`, or never.
QCoro::Task<void> workFor(std::chrono::milliseconds after) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(after);
    co_await qCoro(&timer, &QTimer::timeout);
}

}  // namespace

TEST(WindowsPowerEvents, BroadcastsBecomeEventsAndAreAnsweredAfterTheListenersWork) {
    WindowsPowerEvents events;
    std::vector<PowerEvent> told;
    int ended = 0;
    std::chrono::milliseconds workTakes = 200ms;
    events.start(
        [&](PowerEvent event) -> QCoro::Task<void> {
            told.push_back(event);
            co_await workFor(workTakes);
            ++ended;
        },
        [](const QString& why) { ADD_FAILURE() << why.toStdString(); });
    HWND window = FindWindowW(WindowsPowerEvents::kWindowClass, nullptr);
    ASSERT_NE(window, nullptr);

    // Sent to every top-level window, as Windows does: the hidden one takes it. The reply comes only once the work
    // has ended: the event loop ran inside the message.
    SendMessageW(HWND_BROADCAST, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], PowerEvent{.kind = PowerEventKind::goingToSleep});
    EXPECT_EQ(ended, 1);

    // Woken by a user: both resume notices.
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], (PowerEvent{.kind = PowerEventKind::resumed, .wake = WakeReason::user}));

    // Woken by the network: the automatic notice alone, and no user's sign within the wait.
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    ASSERT_TRUE(waitUntil([&] { return told.size() == 4; }, 10s));
    EXPECT_EQ(told[3], (PowerEvent{.kind = PowerEventKind::resumed, .wake = WakeReason::network}));

    // A resume is not awaited: its work ends later, on the event loop.
    ASSERT_TRUE(waitUntil([&] { return ended == 4; }, 10s));

    // Work that outlasts the budget does not hold the session's end: the reply comes anyway.
    workTakes = 10min;
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    ASSERT_EQ(told.size(), 5u);
    EXPECT_EQ(told[4], PowerEvent{.kind = PowerEventKind::shuttingDown});
    EXPECT_EQ(ended, 4);

    events.stop();
    EXPECT_EQ(FindWindowW(WindowsPowerEvents::kWindowClass, nullptr), nullptr);
}
