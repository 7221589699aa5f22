#pragma once
// Status-check load: keeps a fixed number of connections in flight against 127.0.0.1:<port>, each one
// connecting, sending "SOPR:1.0:status", reading to the server's close and checking the reply, then
// starting over. Single-threaded on one epoll set, so it takes one core and no more.

#include <cstdint>

namespace sopora::bench {

class StatusLoad {
public:
    struct Config {
        std::uint16_t port = 0;
        int connections = 64;
        double warmupSeconds = 1.0;
        double durationSeconds = 5.0;
        double timeoutSeconds = 5.0;  // one check taking longer than this counts as an error
        int targetPid = 0;            // when set, the target's CPU use over the measured window is reported
    };

    struct Result {
        long long ok = 0;             // checks answered "SOPR:online\n" and closed, inside the window
        long long connectErrors = 0;  // over the whole run, warm-up included
        long long badReplies = 0;
        long long resets = 0;
        long long timeouts = 0;
        double windowSeconds = 0;
        double checksPerSecond = 0;
        double targetCpuPercent = -1;  // of one core; -1 when not measured
        double ownCpuPercent = 0;
    };

    explicit StatusLoad(Config config);

    // Runs warm-up and window; false when the load could not even start (no epoll set, no descriptors).
    bool run(Result& result);

private:
    Config config_;
};

}  // namespace sopora::bench
