/*
 * Launches programs with posix_spawnp and collects their exit statuses later from a timer. start
 * copies the arguments, lets configure fill a SpawnSetup with file and signal rules, spawns, and
 * records the pid in children_. scheduleReap then arms a timer whose handler calls reapFinished
 * and rearms until children_ is empty. No lock guards that list, so start must not run at the same
 * time as the handler.
 */
#include "commands/posix_process_starter.hpp"

#include <asio/error.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

extern char** environ;

namespace sopora::server {

namespace {

// posix_spawn's two attribute objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    int error = 0;

    SpawnSetup() {
        error = posix_spawn_file_actions_init(&actions);
        if (error != 0) {
            return;
        }
        error = posix_spawnattr_init(&attributes);
        if (error != 0) {
            // A failure here leaves error set, so the destructor skips both objects; the file
            // actions, already initialised, have to be released now.
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    ~SpawnSetup() {
        if (error == 0) {
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int configure(SpawnSetup& setup) {
    int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0) {
        // File actions run in the order they were added, so descriptor 1 is already /dev/null when
        // it is copied to descriptor 2.
        rc = posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The listening socket, client connections and the log file stay with the server: a power program that
    // outlives it must not keep the port bound or a phone's connection open.
    if (rc == 0) {
        rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    }
#endif
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so these are put back to their default action
    // for the child.
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) {
        sigaddset(&defaults, signal);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    }
    // The mask and the default set stored above take effect only when their flags are set.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
    // Detached: a Ctrl+C meant for the server's console does not reach a running power program.
    flags |= POSIX_SPAWN_SETSID;
#endif
    if (rc == 0) {
        rc = posix_spawnattr_setflags(&setup.attributes, flags);
    }
    return rc;
}

}  // namespace

PosixProcessStarter::PosixProcessStarter(const asio::any_io_executor& executor, std::chrono::milliseconds reapInterval)
    : reapTimer_(executor), reapInterval_(reapInterval) {}

std::error_code PosixProcessStarter::start(std::string_view program, std::span<const std::string_view> arguments) {
    // A string_view need not end in a NUL, so each text is copied. argv points into these strings,
    // which must stay unchanged until the spawn returns.
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.emplace_back(program);
    for (const auto argument : arguments) {
        storage.emplace_back(argument);
    }
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& text : storage) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (setup.error != 0) {
        return {setup.error, std::system_category()};
    }
    if (const int rc = configure(setup); rc != 0) {
        return {rc, std::system_category()};
    }
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno.
    if (const int rc = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ); rc != 0) {
        return {rc, std::system_category()};
    }
    children_.push_back(pid);
    scheduleReap();
    return {};
}

void PosixProcessStarter::reapFinished() {
    std::erase_if(children_, [](pid_t pid) {
        int status = 0;
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        // A result of 0 means still running, so the pid stays. ECHILD means there is no such child
        // to wait for; keeping that pid would keep the timer going for ever.
        return result == pid || (result == -1 && errno == ECHILD);
    });
}

void PosixProcessStarter::scheduleReap() {
    // One pending wait covers all children; with none left the timer rests until the next start.
    if (reapScheduled_ || children_.empty()) {
        return;
    }
    reapScheduled_ = true;
    reapTimer_.expires_after(reapInterval_);
    reapTimer_.async_wait([this](const std::error_code& error) {
        // Cancelled means this starter is being destroyed: touch nothing.
        if (error == asio::error::operation_aborted) {
            return;
        }
        reapScheduled_ = false;
        reapFinished();
        scheduleReap();
    });
}

std::unique_ptr<ProcessStarter> makeProcessStarter(const asio::any_io_executor& executor) {
    return std::make_unique<PosixProcessStarter>(executor);
}

}  // namespace sopora::server
