#include "platform/power_events.hpp"

namespace sopora::platform {

namespace wm = windows_messages;

WindowsPowerMessages::Outcome WindowsPowerMessages::feed(unsigned message, std::uintptr_t wParam,
                                                         std::intptr_t lParam) {
    if (message == wm::kQueryEndSession) {
        // Log-off and an installer's restart end the session alone; otherwise the PC goes off or restarts, and
        // Windows does not say which.
        if ((lParam & (wm::kEndSessionLogOff | wm::kEndSessionCloseApp)) != 0) {
            return {PowerEvent{.kind = PowerEventKind::sessionEnding}};
        }
        return {PowerEvent{.kind = PowerEventKind::shuttingDown}};
    }
    if (message != wm::kPowerBroadcast) {
        return {};
    }
    switch (wParam) {
        case wm::kSuspend:
            _asleep = true;
            _resumePending = false;
            return {PowerEvent{.kind = PowerEventKind::goingToSleep}};
        case wm::kResumeAutomatic:
            if (!_asleep) {
                return {};
            }
            _asleep = false;
            _resumePending = true;
            return {.event = std::nullopt, .waitForUser = true};
        case wm::kResumeSuspend:
            // A user's sign after a resume already told (the network woke the PC, then someone sat down) is no
            // second resume.
            if (!_asleep && !_resumePending) {
                return {};
            }
            _asleep = false;
            _resumePending = false;
            return {PowerEvent{.kind = PowerEventKind::resumed, .wake = WakeReason::user}};
        default:
            return {};
    }
}

std::optional<PowerEvent> WindowsPowerMessages::userWaitEnded() {
    if (!_resumePending) {
        return std::nullopt;
    }
    _resumePending = false;
    return PowerEvent{.kind = PowerEventKind::resumed, .wake = WakeReason::network};
}

}  // namespace sopora::platform
