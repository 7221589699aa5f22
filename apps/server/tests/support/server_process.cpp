/*
 * Spawns a child with its standard output and error connected to two pipes, and gives each pipe a
 * reader thread that appends to a string. The strings and the count of open streams share one
 * mutex and condition variable, on which the waiting calls sleep. The exit status is collected
 * once, and reaped_ then keeps later calls from using the process id again. Destruction kills a
 * child that was not reaped, gives the streams a moment to end, and joins the readers.
 */
#include "support/server_process.hpp"

#include "sopora/testing/ports.hpp"
#include "support/test_env.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace sopora::server::test {

namespace {

void closePipe(std::array<int, 2>& pipe) {
    for (int& fd : pipe) {
        if (fd >= 0) {
            ::close(fd);
            // The -1 marks the end as closed, so a second pass skips it.
            fd = -1;
        }
    }
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& binary, const std::map<std::string, std::string>& environment,
                             const std::vector<std::string>& arguments) {
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    // Close-on-exec keeps the original pipe descriptors out of the child, and out of other
    // programs spawned meanwhile; a stray copy of a write end would keep the reader from seeing
    // the end of the stream.
    if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : environment) {
        envStrings.push_back(name + "=" + value);
    }
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        // A value the test gave itself wins over the one inherited from the test run.
        if (const char* value = std::getenv(name); value != nullptr && !environment.contains(name)) {
            envStrings.push_back(std::string(name) + "=" + value);
        }
    }
    std::vector<char*> envp;
    // Pointers are taken after envStrings is complete, since growing the vector would move the
    // strings and leave the pointers dangling. The null at the end is how posix_spawn finds the
    // end of the list.
    for (auto& entry : envStrings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string path = binary.string();
    std::vector<std::string> argStrings{arguments};
    std::vector<char*> argv{path.data()};
    for (auto& argument : argStrings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry the close-on-exec flag, so they stay open in the new
    // program.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent must give up its write ends, or the readers would never see end of stream. With
    // -1 here, closePipe() below closes just the read ends.
    out[1] = err[1] = -1;
    if (rc != 0) {
        closePipe(out);
        closePipe(err);
        throw std::runtime_error("cannot start " + path);
    }
    // The descriptor is captured by value because the array ends with the constructor; from here
    // the reader thread owns it and closes it.
    stdoutReader_ = std::thread([this, fd = out[0]] { readStream(fd, stdout_); });
    stderrReader_ = std::thread([this, fd = err[0]] { readStream(fd, stderr_); });
}

ServerProcess::~ServerProcess() {
    // Once reaped, the process id may belong to an unrelated process, so it must not be signalled
    // or waited for.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // A program the child started may outlive it and hold its output open (under Wine, one whose parent was killed
    // while starting it can hang for good): the streams get a moment to end, then reading stops.
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kStreamGrace, [this] { return streamsOpen_ == 0; });
    }
    stopReading_ = true;
    stdoutReader_.join();
    stderrReader_.join();
}

void ServerProcess::readStream(int fd, std::string& into) {
    std::array<char, 4096> buffer{};
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // Waking every 100 ms lets the thread notice stopReading_ even when nothing arrives. The
        // flag is looked at when poll reports no data, so output already in the pipe is read
        // first.
        const int polled = ::poll(&ready, 1, 100);
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            if (stopReading_) {
                break;
            }
            continue;
        }
        const auto got = polled < 0 ? -1 : ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        std::lock_guard lock(mutex_);
        into.append(buffer.data(), static_cast<std::size_t>(got));
        changed_.notify_all();
    }
    ::close(fd);
    // The count drops after the last append, so a waiter that sees 0 also sees the complete text.
    std::lock_guard lock(mutex_);
    --streamsOpen_;
    changed_.notify_all();
}

bool ServerProcess::waitForStdout(const std::string& needle, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stdout_.find(needle) != std::string::npos; });
}

std::string ServerProcess::stdoutText() const {
    std::lock_guard lock(mutex_);
    return stdout_;
}

std::string ServerProcess::stderrText() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}

void ServerProcess::signal(int number) {
    if (!reaped_) {
        ::kill(pid_, number);
    }
}

std::optional<int> ServerProcess::waitExit(std::chrono::milliseconds timeout) {
    // A successful waitpid releases the process id, so the status is stored and later calls answer
    // from it without asking again.
    const bool ended = reaped_ || waitUntil(
                                      [this] {
                                          int status = 0;
                                          if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                                              reaped_ = true;
                                              exitStatus_ = status;
                                          }
                                          return reaped_;
                                      },
                                      timeout);
    // A child killed by a signal is reaped as well, but has no exit code to return.
    if (!ended || !WIFEXITED(exitStatus_)) {
        return std::nullopt;
    }
    // The child can be gone while its last output is still in the pipes, so the readers get time
    // to finish; this wait starts the timeout afresh.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return streamsOpen_ == 0; });
    return WEXITSTATUS(exitStatus_);
}

std::uint16_t freePort() {
    return sopora::testing::leasePort();
}

}  // namespace sopora::server::test
