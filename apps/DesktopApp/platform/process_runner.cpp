#include "platform/process_runner.hpp"

#include "platform/qprocess_runner.hpp"

#include <vector>

namespace sopora::platform {

ProcessRunner*& ProcessRunner::_override() {
    static ProcessRunner* runner = nullptr;
    return runner;
}

ProcessRunner& ProcessRunner::current() {
    if (_override() != nullptr) {
        return *_override();
    }
    static QProcessRunner runner;
    return runner;
}

void abandonChild(std::unique_ptr<ChildProcess> child) {
    if (!child) {
        return;
    }
    child->disconnect();
    // Reachable until the end, so it is neither destroyed nor reported as leaked.
    static auto* const abandoned = new std::vector<std::unique_ptr<ChildProcess>>();
    abandoned->push_back(std::move(child));
}

ScopedProcessRunner::ScopedProcessRunner(ProcessRunner& runner) : _previous(ProcessRunner::_override()) {
    ProcessRunner::_override() = &runner;
}

ScopedProcessRunner::~ScopedProcessRunner() {
    ProcessRunner::_override() = _previous;
}

}  // namespace sopora::platform
