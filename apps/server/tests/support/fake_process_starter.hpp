#pragma once
// Records every program the server asks to start instead of starting it; can pretend a program is missing.

#include "commands/commands.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sopora::server::test {

struct StartedProgram {
    std::vector<std::string> argv;  // program first, then the arguments
    std::chrono::steady_clock::time_point at;
};

class FakeProcessStarter : public ProcessStarter {
public:
    std::error_code start(std::string_view program, std::span<const std::string_view> arguments) override;

    // Makes start() of this program fail as if it were not installed.
    void makeMissing(std::string program);

    std::vector<StartedProgram> calls() const;
    std::vector<std::vector<std::string>> argvs() const;
    bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<StartedProgram> calls_;
    std::set<std::string, std::less<>> missing_;
};

}  // namespace sopora::server::test
