#pragma once
// What the operating system tells before the PC goes to sleep, shuts down or ends the session, and after it
// resumes, whoever asked for it: Sopora, the Start menu, the lid or idle sleep. Before the system goes ahead it
// waits for the work the handler returns, up to the system's own allowance (logind's delay inhibitor on Linux, the
// reply to the window message on Windows), so that a listener can still tell the network what is about to happen.
// One implementation per OS; tests install a fake with ScopedPowerEvents.

#include "platform/seam.hpp"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace sopora::platform {

enum class PowerEventKind { goingToSleep, shuttingDown, resumed, sessionEnding };
// What a shutdown leads to, where the system tells (Windows and logind tell neither for certain).
enum class ShutdownKind { unknown, powerOff, restart };
// Who woke the PC, where the system tells (Windows does; Linux does not).
enum class WakeReason { unknown, network, user };

struct PowerEvent {
    PowerEventKind kind = PowerEventKind::resumed;
    ShutdownKind shutdown = ShutdownKind::unknown;
    WakeReason wake = WakeReason::unknown;

    // Whether the system waits for the work of this event before it goes ahead (everything but a resume).
    bool comesBefore() const { return kind != PowerEventKind::resumed; }
    bool operator==(const PowerEvent&) const = default;
};

class PowerEvents : public Seam<PowerEvents> {
public:
    // Called on the event loop for each event. The returned work is awaited before the system is let go; the
    // caller bounds it by budget() and catches what it throws.
    using Handler = std::function<QCoro::Task<void>(PowerEvent)>;
    // Why no event will come (no system bus, no logind) or the system will not wait for the work; said once.
    using Unavailable = std::function<void(const QString& why)>;

    virtual ~PowerEvents() = default;

    // Starts watching; `onEvent` is called until stop(). A second start replaces the first.
    virtual void start(Handler onEvent, Unavailable onUnavailable) = 0;
    // Stops watching and lets go of anything held back from the system.
    virtual void stop() = 0;
    // How long the system waits at most, with a margin: the budget for the listeners' work.
    virtual std::chrono::milliseconds budget() const = 0;
};

template <>
PowerEvents& Seam<PowerEvents>::systemDefault();

// Makes a fake the current PowerEvents for the life of this object.
using ScopedPowerEvents = Seam<PowerEvents>::Scoped;

// Windows' power and session messages, as values, so that their meaning is tested on every OS.
namespace windows_messages {
inline constexpr unsigned kQueryEndSession = 0x0011;
inline constexpr unsigned kEndSession = 0x0016;
inline constexpr unsigned kPowerBroadcast = 0x0218;
inline constexpr std::uintptr_t kSuspend = 0x0004;          // PBT_APMSUSPEND
inline constexpr std::uintptr_t kResumeSuspend = 0x0007;    // PBT_APMRESUMESUSPEND: a user is there
inline constexpr std::uintptr_t kResumeAutomatic = 0x0012;  // PBT_APMRESUMEAUTOMATIC: every resume
inline constexpr std::intptr_t kEndSessionCloseApp = 0x1;   // ENDSESSION_CLOSEAPP: an installer needs the files
inline constexpr std::intptr_t kEndSessionLogOff = static_cast<std::intptr_t>(0x80000000u);  // ENDSESSION_LOGOFF
}  // namespace windows_messages

// Turns Windows' messages into events. Every resume brings PBT_APMRESUMEAUTOMATIC; PBT_APMRESUMESUSPEND follows
// only when a user is there. So after the first the translator waits a moment for the second: the seam starts a
// timer when feed() asks for it and calls userWaitEnded() when it runs out.
class WindowsPowerMessages {
public:
    // How long a resume waits for a user's sign before it counts as a wake by the network.
    static constexpr std::chrono::milliseconds kUserWait{2000};

    struct Outcome {
        std::optional<PowerEvent> event;
        bool waitForUser = false;
    };

    Outcome feed(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    // The wait for a user's sign ended without one: the network (or a timer) woke the PC.
    std::optional<PowerEvent> userWaitEnded();

private:
    bool _asleep = false;
    bool _resumePending = false;
};

}  // namespace sopora::platform
