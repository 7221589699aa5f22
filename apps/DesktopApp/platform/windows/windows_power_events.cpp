#include "platform/windows/windows_power_events.hpp"

#include <QEventLoop>

#include <windows.h>

#include <memory>

namespace sopora::platform {

namespace {

LRESULT CALLBACK powerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* events = reinterpret_cast<WindowsPowerEvents*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (events != nullptr && (message == WM_POWERBROADCAST || message == WM_QUERYENDSESSION)) {
        return static_cast<LRESULT>(
            events->handleMessage(message, static_cast<std::uintptr_t>(wParam), static_cast<std::intptr_t>(lParam)));
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// What the nested loop waits for; shared with the work, which may end after the loop gave up on it.
struct Wait {
    bool done = false;
    QEventLoop loop;
};

QCoro::Task<void> finishThen(QCoro::Task<void> work, std::shared_ptr<Wait> wait) {
    co_await std::move(work);
    wait->done = true;
    wait->loop.quit();
}

}  // namespace

WindowsPowerEvents::WindowsPowerEvents(QObject* parent) : QObject(parent) {
    _userWait.setSingleShot(true);
    _userWait.setInterval(WindowsPowerMessages::kUserWait);
    connect(&_userWait, &QTimer::timeout, this, [this] {
        if (const std::optional<PowerEvent> event = _messages.userWaitEnded()) {
            _deliver(*event);
        }
    });
}

WindowsPowerEvents::~WindowsPowerEvents() {
    stop();
}

void WindowsPowerEvents::start(Handler onEvent, Unavailable onUnavailable) {
    stop();
    _onEvent = std::move(onEvent);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &powerWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    // A second start finds the class registered already.
    RegisterClassExW(&windowClass);
    // A top-level window (not a message-only one, which broadcasts never reach), never shown.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Sopora power events", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, this);
    if (window == nullptr) {
        if (onUnavailable) {
            onUnavailable(QStringLiteral("no window for the power messages (error %1)").arg(GetLastError()));
        }
        return;
    }
    _window = window;
}

void WindowsPowerEvents::stop() {
    _userWait.stop();
    if (_window != nullptr) {
        DestroyWindow(static_cast<HWND>(_window));
        _window = nullptr;
    }
    _onEvent = nullptr;
}

std::intptr_t WindowsPowerEvents::handleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    const WindowsPowerMessages::Outcome outcome = _messages.feed(message, wParam, lParam);
    if (outcome.waitForUser) {
        _userWait.start();
    }
    if (outcome.event) {
        _userWait.stop();
        _deliver(*outcome.event);
    }
    // Yes to both: a suspend is not refused, and the session may end.
    return TRUE;
}

void WindowsPowerEvents::_deliver(const PowerEvent& event) {
    if (!_onEvent) {
        return;
    }
    auto wait = std::make_shared<Wait>();
    QCoro::Task<void> work = finishThen(_onEvent(event), wait);
    if (!event.comesBefore() || wait->done) {
        return;
    }
    // Windows goes ahead once this message is answered: the work runs here first, within the budget.
    QTimer::singleShot(kBudget, &wait->loop, &QEventLoop::quit);
    wait->loop.exec();
}

}  // namespace sopora::platform
