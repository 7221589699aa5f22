#include "platform/process_runner.hpp"

#include "platform/qprocess_runner.hpp"

#include <vector>

namespace sopora::platform {

template <>
ProcessRunner& Seam<ProcessRunner>::systemDefault() {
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

}  // namespace sopora::platform
