#pragma once
// A WakeSystem that asks the machine nothing: reads hand out the facts the test set (with the hint recorded), fixes
// answer what the test set and are recorded. Installs itself for its lifetime. A read can be held at a gate to
// keep a check in flight.

#include "async_gate.hpp"
#include "platform/wake_system.hpp"

#include <vector>

namespace sopora::testing {

class FakeWakeSystem : public platform::WakeSystem {
public:
    struct FixCall {
        wake::FixId fix;
        wake::Facts facts;
        bool undo;
    };

    QCoro::Task<wake::Facts> read(wake::AdapterHint hint) override {
        hints.push_back(hint);
        if (holdReads) {
            co_await gate.wait();
        }
        // A copy: QCoro moves what co_return names.
        wake::Facts answer = facts;
        co_return answer;
    }

    QCoro::Task<platform::WakeFixResult> apply(wake::FixId fix, wake::Facts given, bool undo) override {
        fixes.push_back({fix, std::move(given), undo});
        platform::WakeFixResult answer = fixResult;
        co_return answer;
    }

    wake::Facts facts;
    platform::WakeFixResult fixResult;
    std::vector<wake::AdapterHint> hints;
    std::vector<FixCall> fixes;
    bool holdReads = false;
    AsyncGate gate;

private:
    platform::ScopedWakeSystem _installed{*this};
};

}  // namespace sopora::testing
