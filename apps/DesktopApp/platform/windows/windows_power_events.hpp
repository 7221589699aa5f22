#pragma once
// Power events from Windows' window messages: WM_POWERBROADCAST (suspend, and the two resume notices that tell a
// wake by the network from a user) and WM_QUERYENDSESSION (shutdown, restart or log-off). They go to top-level
// windows, so this seam has one of its own, hidden, made at start: it is there before and without any of the app's
// windows, and each broadcast reaches it once. Windows waits for the reply to the message, about two seconds for a
// suspend: the listeners' work runs in a nested event loop, bounded by kBudget, before the reply.

#include "platform/power_events.hpp"

#include <QObject>
#include <QTimer>

#include <cstdint>

namespace sopora::platform {

class WindowsPowerEvents : public QObject, public PowerEvents {
    Q_OBJECT

public:
    // Inside the two seconds Windows allows for a suspend.
    static constexpr std::chrono::milliseconds kBudget{1500};
    // The hidden window's class: a helper that sends the messages by hand finds the window by it.
    static constexpr const wchar_t* kWindowClass = L"SoporaPowerEvents";

    explicit WindowsPowerEvents(QObject* parent = nullptr);
    ~WindowsPowerEvents() override;

    void start(Handler onEvent, Unavailable onUnavailable) override;
    void stop() override;
    std::chrono::milliseconds budget() const override { return kBudget; }

    // The window procedure's part: the reply to the message, once the listeners' work ended or the budget did.
    std::intptr_t handleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

private:
    void _deliver(const PowerEvent& event);

    void* _window = nullptr;
    Handler _onEvent;
    WindowsPowerMessages _messages;
    QTimer _userWait;
};

}  // namespace sopora::platform
