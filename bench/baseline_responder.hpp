#pragma once
// The yardstick for status checks: the least a server can do per check on one thread with epoll — accept,
// read once, write the timestamped "[STATUS] Check from <ip>" line to standard output and the log file,
// answer "SOPR:online\n" and close. The standalone server's rate is judged as a fraction of this one's,
// measured in the same run on the same machine. It also wakes once a second, as the server's heartbeat
// ticker does, so that idle it shows what such a ticker alone costs on the machine.

#include <cstdint>
#include <string>

namespace sopora::bench {

class BaselineResponder {
public:
    struct Config {
        std::uint16_t port = 0;
        std::string logPath;
    };

    explicit BaselineResponder(Config config);

    // Serves 127.0.0.1:<port> until SIGINT or SIGTERM; returns the process exit code.
    int run();

private:
    void logLine(std::string_view message);
    void serveReadable(int fd);

    Config config_;
    int logFd_ = -1;
};

}  // namespace sopora::bench
