#pragma once
// Starts programs on POSIX systems with posix_spawnp: PATH lookup, no shell, standard streams on /dev/null,
// no inherited descriptors, a session of its own. Children are reaped in the background so finished ones
// never linger as zombies, yet the server never waits for them.

#include "commands/commands.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <sys/types.h>

#include <chrono>
#include <vector>

namespace sopora::server {

class PosixProcessStarter final : public ProcessStarter {
public:
    explicit PosixProcessStarter(const asio::any_io_executor& executor,
                                 std::chrono::milliseconds reapInterval = std::chrono::milliseconds(250));

    std::error_code start(std::string_view program, std::span<const std::string_view> arguments) override;

    // Children started and not yet reaped.
    std::size_t runningChildren() const { return children_.size(); }

private:
    void reapFinished();
    void scheduleReap();

    asio::steady_timer reapTimer_;
    std::chrono::milliseconds reapInterval_;
    std::vector<pid_t> children_;
    bool reapScheduled_ = false;
};

}  // namespace sopora::server
