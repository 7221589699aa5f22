#pragma once
// The system's power events, told by the test: fire() hands an event to the service as the OS would, and the work
// it returns ends when the OS would be let go.

#include "platform/power_events.hpp"

#include <QCoro/QCoroTask>

namespace sopora::testing {

class FakePowerEvents : public platform::PowerEvents {
public:
    void start(Handler onEvent, Unavailable onUnavailable) override {
        ++starts;
        _onEvent = std::move(onEvent);
        _onUnavailable = std::move(onUnavailable);
    }
    void stop() override {
        ++stops;
        _onEvent = nullptr;
        _onUnavailable = nullptr;
    }
    std::chrono::milliseconds budget() const override { return budgetToGive; }

    bool listening() const { return static_cast<bool>(_onEvent); }
    // The work the system would wait for; nothing when nobody listens.
    QCoro::Task<void> fire(platform::PowerEvent event) {
        if (_onEvent) {
            co_await _onEvent(event);
        }
    }
    void sayUnavailable(const QString& why) const {
        if (_onUnavailable) {
            _onUnavailable(why);
        }
    }

    std::chrono::milliseconds budgetToGive{std::chrono::seconds(5)};
    int starts = 0;
    int stops = 0;

private:
    Handler _onEvent;
    Unavailable _onUnavailable;
};

}  // namespace sopora::testing
