/*
 * Turns a power action into program starts, taking the command lines from the command set and
 * launching them through the starter. Shutdown and restart start one program each and finish at
 * once, while sleep is a sequence with a pause in it. perform returns no result, so its caller
 * does not learn of a failed start.
 */
#include "commands/commands.hpp"

#include "base/no_throw.hpp"
#include "logging/logger.hpp"
#include "platform/platform.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <string>

namespace sopora::server {

PowerCommands::PowerCommands(ProcessStarter& starter, Logger& logger, const protocol::power::PowerCommandSet& commands)
    : starter_(starter), logger_(logger), commands_(commands) {}

// The starter returns an error that tests false on success; a failure is logged here and goes no
// further.
void PowerCommands::run(std::string_view name, std::span<const std::string_view> arguments) {
    if (const auto error = starter_.start(name, arguments)) {
        logger_.PrintConsole("❌ Command failed: start \"" + std::string(name) + "\": " + platform::errorText(error));
    }
}

void PowerCommands::run(const protocol::power::CommandLine& line) {
    run(line.program, line.arguments);
}

void PowerCommands::shutdown() {
    run(commands_.shutdown);
}

void PowerCommands::restart() {
    run(commands_.restart);
}

asio::awaitable<void> PowerCommands::windowsSleep() {
    const auto& sleep = commands_.sleep;
    // If the machine does suspend, the rest of the sequence runs when it wakes up.
    (void)starter_.start(sleep.suspend.program, sleep.suspend.arguments);

    // The timer runs on the coroutine's own executor, so the pause suspends this coroutine without
    // blocking the thread. A wait that ends early with an error does not throw, and the steps
    // below still run.
    asio::steady_timer pause(co_await asio::this_coro::executor, sleep.pause);
    co_await pause.async_wait(kNoThrow);

    // Optional step: a command set without it goes straight from the pause to the lock.
    if (sleep.hibernateOff) {
        run(*sleep.hibernateOff);
    }
    (void)starter_.start(sleep.lock.program, sleep.lock.arguments);
}

asio::awaitable<void> PowerCommands::perform(protocol::PowerAction action) {
    switch (action) {
        case protocol::PowerAction::sleep:
            co_await windowsSleep();
            break;
        case protocol::PowerAction::restart:
            restart();
            break;
        case protocol::PowerAction::shutdown:
            shutdown();
            break;
    }
}

}  // namespace sopora::server
