#include "platform/process_runner.hpp"

#include "platform/qprocess_runner.hpp"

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

ScopedProcessRunner::ScopedProcessRunner(ProcessRunner& runner) : _previous(ProcessRunner::_override()) {
    ProcessRunner::_override() = &runner;
}

ScopedProcessRunner::~ScopedProcessRunner() {
    ProcessRunner::_override() = _previous;
}

}  // namespace sopora::platform
