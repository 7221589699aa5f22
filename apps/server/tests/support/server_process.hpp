#pragma once
// Runs the built "Sopora Server" binary as a child process with an environment of the test's choosing and
// collects its standard output and error as they arrive.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sopora::server::test {

class ServerProcess {
public:
    // The environment is exactly `environment` (plus sanitizer settings of the test run, if any). `arguments`
    // follow the program name (the server takes none; a launcher such as wine takes the program to run).
    ServerProcess(const std::filesystem::path& binary, const std::map<std::string, std::string>& environment,
                  const std::vector<std::string>& arguments = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool waitForStdout(const std::string& needle, std::chrono::milliseconds timeout);
    std::string stdoutText() const;
    std::string stderrText() const;

    void signal(int number);
    // The exit code, or nullopt when the process has not ended within the timeout (or died from a signal).
    // Once it returns a code, all the output the process wrote has been collected.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

private:
    // How long the destructor lets the output streams end after the child did.
    static constexpr std::chrono::seconds kStreamGrace{5};

    void readStream(int fd, std::string& into);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int exitStatus_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string stdout_;
    std::string stderr_;
    int streamsOpen_ = 2;
    std::atomic<bool> stopReading_{false};
    std::thread stdoutReader_;
    std::thread stderrReader_;
};

// A port for a server that must be told its port before it starts: leased to this test program (see
// sopora/testing/ports.hpp). Throws when none can be had.
std::uint16_t freePort();

}  // namespace sopora::server::test
