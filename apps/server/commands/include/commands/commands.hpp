#pragma once
// Power actions of the standalone server: `run` starts one program, `windowsSleep` runs the sleep sequence.
// Programs are started through a ProcessStarter so tests can record them instead of switching anything off.

#include "sopora/protocol/power_commands.hpp"
#include "sopora/protocol/protocol.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <span>
#include <string_view>
#include <system_error>

namespace sopora::server {

class Logger;

// Starts a program by name (looked up through PATH) with an argument list, without a shell, with its output
// discarded, and returns at once; the program is never waited for.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    virtual std::error_code start(std::string_view program, std::span<const std::string_view> arguments) = 0;
};

// The starter for the operating system this was built for (defined beside it).
std::unique_ptr<ProcessStarter> makeProcessStarter(const asio::any_io_executor& executor);

// Carries out shutdown, restart and the sleep sequence with the command lines of one platform.
class PowerCommands {
public:
    PowerCommands(ProcessStarter& starter, Logger& logger, const protocol::power::PowerCommandSet& commands);

    // Starts the program; a start failure is reported on the console only ("❌ Command failed: ...").
    void run(std::string_view name, std::span<const std::string_view> arguments);
    void run(const protocol::power::CommandLine& line);

    void shutdown();
    void restart();

    // Suspend now, wait the pause in the calling task, then switch hibernation off (where the platform has
    // that step) and lock the session. Suspend and lock start failures are not reported.
    asio::awaitable<void> windowsSleep();

    // The action a phone asked for; returns once it is started (after the sleep sequence's pause for sleep).
    asio::awaitable<void> perform(protocol::PowerAction action);

private:
    ProcessStarter& starter_;
    Logger& logger_;
    const protocol::power::PowerCommandSet& commands_;
};

}  // namespace sopora::server
