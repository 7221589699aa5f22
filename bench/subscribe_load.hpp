#pragma once
// Subscribed-client load: opens many connections to 127.0.0.1:<port>, subscribes each with
// "SOPR:1.0:subscribe", holds them all and times every "SOPR:heartbeat\n" each client receives, so the gaps
// between one client's heartbeats can be judged against the once-a-second promise. Optionally samples the
// server's resident memory before and while the clients are held.

#include <cstdint>

namespace sopora::bench {

class SubscribeLoad {
public:
    struct Config {
        std::uint16_t port = 0;
        int clients = 10000;
        int connectsInFlight = 256;  // keeps the accept backlog from overflowing while the clients come up
        double setupTimeoutSeconds = 120;
        double settleSeconds = 2.5;   // after the last subscription, before gaps are counted
        double durationSeconds = 20;  // the measured window
        double gapMin = 1.0;          // a client with a gap outside [gapMin, gapMax] is counted as outside
        double gapMax = 1.15;
        double missedAfter = 1.5;  // a gap this long means at least one heartbeat did not come
        int targetPid = 0;         // when set, VmRSS of the target is sampled idle and under load
    };

    struct Result {
        long long subscribed = 0;
        long long connectFailures = 0;  // attempts that failed; each client gets a few
        double setupSeconds = 0;
        long long gaps = 0;
        double gapMin = 0;
        double gapP50 = 0;
        double gapP99 = 0;
        double gapMax = 0;             // includes a still-open gap at the end of the window
        long long clientsOutside = 0;  // clients with a gap outside [gapMin, gapMax]
        long long clientsMissed = 0;   // clients that missed a heartbeat, lost the connection or never got one
        long long disconnected = 0;
        long long unexpectedMessages = 0;
        long long passes = 0;   // bursts of heartbeats, one per server tick, inside the window
        double passMeanMs = 0;  // first to last heartbeat of a burst
        double passMaxMs = 0;
        long long kernelTimestamps = 0;  // reads timed by the kernel's receive stamp rather than the read
        long long rssIdleKib = -1;
        long long rssLoadedKib = -1;  // the highest sample while every client is held
    };

    explicit SubscribeLoad(Config config);

    // False when the load could not start at all (no epoll set).
    bool run(Result& result);

private:
    Config config_;
};

}  // namespace sopora::bench
