/*
 * Drives a fixed set of connection slots through short request-and-reply checks on loopback and
 * turns the outcomes into a rate, error counts and CPU figures. StatusLoad::run makes the epoll
 * set and hands it to a StatusRun, whose execute starts every slot and then alternates between a
 * periodic scan and epoll events. A check goes from startCheck through trySend and handleEvent to
 * readReply and finishCheck, which starts the next one in the same slot. Errors count from the
 * first connection on, good replies only between windowStart_ and windowEnd_, so both are set
 * before the first check starts.
 */
#include "status_load.hpp"

#include "bench_support.hpp"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace sopora::bench {

namespace {

constexpr std::string_view kRequest = "SOPR:1.0:status";
constexpr std::string_view kExpectedReply = "SOPR:online\n";

// One connection slot; a finished check frees it and a new connection starts in the same slot at once.
struct Slot {
    UniqueFd fd;
    std::uint32_t generation = 0;  // tells a stale epoll event from the slot's current connection
    bool sent = false;
    // Set while the slot has no connection and waits for scanForTimeoutsAndRetries to start it
    // again.
    bool waitingToRetry = false;
    double startedAt = 0;
    std::size_t length = 0;
    // The expected reply is 12 bytes long, so a full buffer of 64 is already a mismatch.
    std::array<char, 64> reply{};
};

// Packs both values into epoll's 64-bit user data, generation in the high half: slot 5 at
// generation 2 gives 0x0000000200000005. handleEvent takes the key apart the same way, so the two
// must change together.
std::uint64_t eventKey(std::size_t index, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint64_t>(index);
}

// User plus system time of the whole process since it started; execute uses the difference between
// two readings.
double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// State of a single run. It borrows the config, the result and the epoll descriptor, so all three
// must outlive it. slots_ keeps the size it gets in the constructor, because epoll events refer to
// slots by index.
class StatusRun {
public:
    StatusRun(const StatusLoad::Config& config, StatusLoad::Result& result, int epollFd)
        : config_(config), result_(result), epollFd_(epollFd), slots_(static_cast<std::size_t>(config.connections)) {}

    void execute() {
        const double start = monotonicSeconds();
        windowStart_ = start + config_.warmupSeconds;
        windowEnd_ = windowStart_ + config_.durationSeconds;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            startCheck(i);
        }

        bool windowOpen = false;
        double cpuAtStart = 0;
        // Stays at -1 when there is no usable first reading, and the target's CPU figure is then
        // not computed.
        long long targetTicksAtStart = -1;
        double nextTimeoutScan = start + 0.1;
        std::vector<epoll_event> events(512);
        while (true) {
            const double now = monotonicSeconds();
            // Tested before the end of the window, so the CPU baseline is taken even if one slow
            // pass jumps over the whole window.
            if (!windowOpen && now >= windowStart_) {
                windowOpen = true;
                cpuAtStart = ownCpuSeconds();
                if (config_.targetPid > 0) {
                    targetTicksAtStart = processCpuTicks(config_.targetPid).value_or(-1);
                }
            }
            if (now >= windowEnd_) {
                break;
            }
            if (now >= nextTimeoutScan) {
                scanForTimeoutsAndRetries(now);
                nextTimeoutScan = now + 0.1;
            }
            // Wake at least every 10 ms so refused connections are retried and the window ends on time.
            const int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), 10);
            for (int i = 0; i < count; ++i) {
                handleEvent(events[static_cast<std::size_t>(i)]);
            }
        }

        // Checks count when they finish inside the window, so the rate uses the window's own length; the CPU
        // readings were taken a moment apart in real time and use that.
        const double measured = monotonicSeconds() - windowStart_;
        result_.windowSeconds = windowEnd_ - windowStart_;
        result_.checksPerSecond = static_cast<double>(result_.ok) / result_.windowSeconds;
        result_.ownCpuPercent = 100.0 * (ownCpuSeconds() - cpuAtStart) / measured;
        if (targetTicksAtStart >= 0) {
            if (const auto ticks = processCpuTicks(config_.targetPid)) {
                const double seconds =
                    static_cast<double>(*ticks - targetTicksAtStart) / static_cast<double>(::sysconf(_SC_CLK_TCK));
                // With 100 ticks a second, 250 ticks over 5 seconds are 2.5 CPU seconds, reported
                // as 50 percent of one core.
                result_.targetCpuPercent = 100.0 * seconds / measured;
            }
        }
        // Checks still in flight at this point are dropped without counting as errors.
        for (auto& slot : slots_) {
            slot.fd.reset();
        }
    }

private:
    void startCheck(std::size_t index) {
        Slot& slot = slots_[index];
        slot.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        // With a new generation, an event that still carries the old one fails the comparison in
        // handleEvent.
        slot.generation++;
        slot.sent = false;
        slot.waitingToRetry = false;
        slot.length = 0;
        slot.startedAt = monotonicSeconds();
        if (!slot.fd.valid()) {
            failConnect(slot);
            return;
        }
        const sockaddr_in address = loopbackAddress(config_.port);
        // A non-blocking connect may report EINPROGRESS; its outcome then arrives as an epoll
        // event.
        if (::connect(slot.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            failConnect(slot);
            return;
        }
        epoll_event event{};
        // Edge-triggered: readiness is reported when it changes, not for as long as it lasts, so
        // readReply has to keep reading until the socket has nothing left.
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        event.data.u64 = eventKey(index, slot.generation);
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, slot.fd.get(), &event) != 0) {
            failConnect(slot);
            return;
        }
        // Loopback usually finishes the handshake inside connect(); then the request goes out without a
        // round through epoll_wait.
        trySend(index);
    }

    // Handles a failed socket, connect or epoll_ctl alike. The restart is left to the scan, which
    // runs at most once every 0.1 seconds.
    void failConnect(Slot& slot) {
        result_.connectErrors++;
        slot.fd.reset();
        slot.waitingToRetry = true;
    }

    // Returns false when the connection failed; the slot then waits for the next retry scan, which keeps a
    // refusing or resetting target from turning this into a busy loop.
    bool trySend(std::size_t index) {
        Slot& slot = slots_[index];
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; the default SIGPIPE would
        // end the process.
        const ssize_t written = ::send(slot.fd.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
        if (written == static_cast<ssize_t>(kRequest.size())) {
            slot.sent = true;
            return true;
        }
        if (written < 0 && (errno == EAGAIN || errno == ENOTCONN || errno == EINPROGRESS)) {
            return true;  // not connected yet: EPOLLOUT will bring us back
        }
        // Anything but a refusal counts as a reset, including a partial write of the 15-byte
        // request.
        if (written < 0 && errno == ECONNREFUSED) {
            result_.connectErrors++;
        } else {
            result_.resets++;
        }
        slot.fd.reset();
        slot.waitingToRetry = true;
        return false;
    }

    void handleEvent(const epoll_event& event) {
        const auto index = static_cast<std::size_t>(event.data.u64 & 0xffffffffu);
        const auto generation = static_cast<std::uint32_t>(event.data.u64 >> 32);
        if (index >= slots_.size() || slots_[index].generation != generation || !slots_[index].fd.valid()) {
            return;
        }
        Slot& slot = slots_[index];
        if (!slot.sent) {
            // An error before the request went out belongs to the connect, and SO_ERROR tells a
            // refusal from other failures.
            if ((event.events & EPOLLERR) != 0) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(slot.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == ECONNREFUSED) {
                    result_.connectErrors++;
                } else {
                    result_.resets++;
                }
                slot.fd.reset();
                slot.waitingToRetry = true;
                return;
            }
            // When trySend returns false it has already reset the descriptor, so the read below
            // must not run.
            if ((event.events & EPOLLOUT) != 0 && !trySend(index)) {
                return;
            }
        }
        // Hang-ups and errors also go through readReply, since the server's close is what
        // completes a reply and recv reports which of the two it was.
        if ((event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
            readReply(index);
        }
    }

    void readReply(std::size_t index) {
        Slot& slot = slots_[index];
        while (true) {
            std::array<char, 128> chunk{};
            const ssize_t got = ::recv(slot.fd.get(), chunk.data(), chunk.size(), 0);
            if (got > 0) {
                // Copies only what still fits: with 60 bytes held and 10 received, 4 are copied
                // and the length becomes 64.
                const auto take = std::min(static_cast<std::size_t>(got), slot.reply.size() - slot.length);
                std::memcpy(slot.reply.data() + slot.length, chunk.data(), take);
                slot.length += take;
                if (take < static_cast<std::size_t>(got)) {
                    slot.length = slot.reply.size();  // too long: can no longer match
                }
                continue;
            }
            // The reply is judged only once the server has closed, so extra bytes after a correct
            // start still make it a bad one.
            if (got == 0) {
                finishCheck(index);
                return;
            }
            if (errno == EAGAIN || errno == EINTR) {
                return;
            }
            result_.resets++;
            startCheck(index);
            return;
        }
    }

    void finishCheck(std::size_t index) {
        Slot& slot = slots_[index];
        const std::string_view reply(slot.reply.data(), slot.length);
        if (reply != kExpectedReply) {
            result_.badReplies++;
        } else {
            const double now = monotonicSeconds();
            // The start is inclusive and the end exclusive. What matters is when a check finishes,
            // so one begun during warm-up can count.
            if (now >= windowStart_ && now < windowEnd_) {
                result_.ok++;
            }
        }
        startCheck(index);
    }

    // Takes retries first, so a slot waiting to reconnect is not also counted as a timeout. The
    // age runs from startedAt and therefore covers connecting as well as waiting for the reply.
    void scanForTimeoutsAndRetries(double now) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            if (slot.waitingToRetry) {
                startCheck(i);
            } else if (slot.fd.valid() && now - slot.startedAt > config_.timeoutSeconds) {
                result_.timeouts++;
                startCheck(i);
            }
        }
    }

    const StatusLoad::Config& config_;
    StatusLoad::Result& result_;
    int epollFd_;
    std::vector<Slot> slots_;
    double windowStart_ = 0;
    double windowEnd_ = 0;
};

}  // namespace

StatusLoad::StatusLoad(Config config) : config_(config) {}

bool StatusLoad::run(Result& result) {
    UniqueFd epollFd(::epoll_create1(EPOLL_CLOEXEC));
    if (!epollFd.valid()) {
        std::perror("epoll_create1");
        return false;
    }
    // Cleared only after the epoll set exists, so a failed start leaves the caller's result as it
    // was. The run adds to these counters and needs them to start fresh.
    result = Result{};
    StatusRun(config_, result, epollFd.get()).execute();
    return true;
}

}  // namespace sopora::bench
