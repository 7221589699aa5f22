#pragma once
// A countdown clock that moves only when a test says so: advance() moves the time in tick-sized steps and
// delivers each tick, as a running timer would.

#include "services/power_gate.hpp"

#include <memory>

namespace sopora::testing {

class FakeCountdownClock : public CountdownClock {
public:
    // The gate owns its clock; the test keeps this view of the shared state.
    struct State {
        std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
        std::chrono::milliseconds interval{0};
        std::function<void()> onTick;
    };

    explicit FakeCountdownClock(std::shared_ptr<State> state) : _state(std::move(state)) {}

    std::chrono::steady_clock::time_point now() const override { return _state->now; }
    void startTicking(std::chrono::milliseconds interval, std::function<void()> onTick) override {
        _state->interval = interval;
        _state->onTick = std::move(onTick);
    }
    void stopTicking() override { _state->onTick = nullptr; }

    static void advance(State& state, std::chrono::milliseconds by) {
        const auto end = state.now + by;
        while (state.onTick && state.now + state.interval <= end) {
            state.now += state.interval;
            // A copy: the tick may stop the ticking and so clear the stored function.
            const auto tick = state.onTick;
            tick();
        }
        state.now = end;
    }

private:
    std::shared_ptr<State> _state;
};

}  // namespace sopora::testing
