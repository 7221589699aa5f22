/*
 * Subscribes a set of clients on loopback, holds their connections open and measures how regularly
 * heartbeat lines reach them. SubscribeRun::execute goes through setup, a settling period and a
 * measured window, then summarises. In all three phases epoll events take the same path, from
 * handleEvent through readLines to onLine, where a client's state and the measuring_ flag decide
 * what a line means and whether it is recorded. Setup is throttled by queue_ and inFlight_, which
 * pump, startClient, failAttempt and onLine keep in step. The summary relies on client states and
 * window times, so it has to come after the window.
 */
#include "subscribe_load.hpp"

#include "bench_support.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace sopora::bench {

namespace {

constexpr std::string_view kSubscribe = "SOPR:1.0:subscribe";
constexpr std::string_view kOkLine = "SOPR:ok";
constexpr std::string_view kHeartbeatLine = "SOPR:heartbeat";
// Counts the first attempt too, so a client is retried at most twice.
constexpr int kAttemptsPerClient = 3;

// connecting and awaitingOk are the states that occupy a place in inFlight_ during setup. failed
// means the client never got through setup, while lost means it was subscribed and the connection
// then ended; neither is started again.
enum class ClientState { waiting, connecting, awaitingOk, subscribed, failed, lost };

// One subscriber and its heartbeat statistics. Everything about the connection is set anew by
// startClient, while attempts carries over from one try to the next.
struct Client {
    UniqueFd fd;
    ClientState state = ClientState::waiting;
    std::uint32_t generation = 0;
    int attempts = 0;
    bool sent = false;
    double subscribedAt = 0;
    double lastHeartbeat = 0;  // 0 until the first one
    // Infinity here and 0 for maxGap are neutral starting values: a client without a closed gap
    // passes the limits on both sides, and summarise catches silent clients separately.
    double minGap = std::numeric_limits<double>::infinity();
    double maxGap = 0;
    std::size_t length = 0;
    // Holds an unfinished line between reads. The longest line expected, "SOPR:heartbeat", takes
    // 14 of the 32 bytes.
    std::array<char, 32> line{};
};

// The index sits in the low 32 bits and the generation in the high ones: client 9 at generation 1
// gives 0x0000000100000009. handleEvent relies on this layout.
std::uint64_t eventKey(std::size_t index, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint64_t>(index);
}

double realtimeSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The kernel's receive time of the newest data a recvmsg returned, when the socket asked for it.
std::optional<double> receiveTimestamp(msghdr& message) {
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr; control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            // Copied out with memcpy because the control data need not be aligned for a timespec.
            std::memcpy(&ts, CMSG_DATA(control), sizeof ts);
            return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
        }
    }
    return std::nullopt;
}

// State of one run, working on a config, result and epoll descriptor that it does not own.
// clients_ is sized once in the constructor, so references to a client stay valid while pump
// starts others.
class SubscribeRun {
public:
    SubscribeRun(const SubscribeLoad::Config& config, SubscribeLoad::Result& result, int epollFd)
        : config_(config), result_(result), epollFd_(epollFd), clients_(static_cast<std::size_t>(config.clients)) {}

    void execute() {
        // Receive timestamps come on the real-time clock; everything else here runs on the monotonic one.
        realtimeOffset_ = realtimeSeconds() - monotonicSeconds();
        // Read before any client connects, so that it can serve as the baseline for the loaded
        // figure; -1 stands for a failed reading.
        if (config_.targetPid > 0) {
            result_.rssIdleKib = processRssKib(config_.targetPid).value_or(-1);
        }
        const double setupStart = monotonicSeconds();
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            queue_.push_back(i);
        }
        // Starts the first clients before setUp waits; otherwise its first epoll_wait would sit
        // out 100 ms with nothing registered.
        pump();
        setUp(setupStart);
        result_.setupSeconds = monotonicSeconds() - setupStart;

        // Heartbeats in this phase are not recorded, but they do update lastHeartbeat, so the
        // first one inside the window can already close a gap.
        runUntil(monotonicSeconds() + config_.settleSeconds, false);
        windowStart_ = monotonicSeconds();
        windowEnd_ = windowStart_ + config_.durationSeconds;
        measuring_ = true;
        runUntil(windowEnd_, true);
        measuring_ = false;
        summarise();
        for (auto& client : clients_) {
            client.fd.reset();
        }
    }

private:
    // Runs until no client is in flight or queued, or until the deadline. The pump after each
    // batch of events refills the places that failed attempts gave up and restarts requeued
    // clients.
    void setUp(double setupStart) {
        const double deadline = setupStart + config_.setupTimeoutSeconds;
        std::vector<epoll_event> events(1024);
        while ((inFlight_ > 0 || !queue_.empty()) && monotonicSeconds() < deadline) {
            const int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), 100);
            for (int i = 0; i < count; ++i) {
                handleEvent(events[static_cast<std::size_t>(i)]);
            }
            pump();
        }
        // Clients still on their way when time ran out do not count as subscribed.
        for (auto& client : clients_) {
            // Closing these also keeps later events from reaching them. Clients still queued stay
            // in waiting: with nobody left in awaitingOk, pump is not called again.
            if (client.state == ClientState::connecting || client.state == ClientState::awaitingOk) {
                client.fd.reset();
                client.state = ClientState::failed;
            }
        }
    }

    // Handles events until the given monotonic time. With sampling on, it reads the target's
    // memory about once a second and keeps the highest value.
    void runUntil(double end, bool sampleRss) {
        std::vector<epoll_event> events(1024);
        double nextSample = monotonicSeconds();
        while (true) {
            const double now = monotonicSeconds();
            if (now >= end) {
                return;
            }
            if (sampleRss && config_.targetPid > 0 && now >= nextSample) {
                const auto rss = processRssKib(config_.targetPid).value_or(-1);
                result_.rssLoadedKib = std::max(result_.rssLoadedKib, rss);
                nextSample = now + 1.0;
            }
            // The added millisecond makes up for the truncation: 42.4 ms left gives 43, so the
            // loop does not spin on zero timeouts just before the end. The cap of 100 ms brings it
            // back in time for the next memory sample.
            const int timeoutMs = std::clamp(static_cast<int>((end - now) * 1000.0) + 1, 1, 100);
            const int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), timeoutMs);
            for (int i = 0; i < count; ++i) {
                handleEvent(events[static_cast<std::size_t>(i)]);
            }
        }
    }

    // Starts queued clients while fewer than `connectsInFlight` are between connect and "SOPR:ok".
    void pump() {
        // Ends even if every start fails at once: each failure gives its place back and requeues
        // the client, but only until its attempts run out.
        while (inFlight_ < config_.connectsInFlight && !queue_.empty()) {
            const std::size_t index = queue_.front();
            queue_.pop_front();
            startClient(index);
        }
    }

    void startClient(std::size_t index) {
        Client& client = clients_[index];
        client.attempts++;
        // Events that carry an earlier generation are ignored by handleEvent from here on.
        client.generation++;
        client.sent = false;
        client.length = 0;
        client.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        client.state = ClientState::connecting;
        // Raised before anything can fail, because failAttempt lowers it on every path.
        inFlight_++;
        if (!client.fd.valid()) {
            std::perror("socket");
            failAttempt(index);
            return;
        }
        // On loopback the kernel stamps a segment as the server's write delivers it, so a heartbeat is timed
        // by when the server sent it rather than by when this busy process got round to reading it.
        int on = 1;
        ::setsockopt(client.fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        const sockaddr_in address = loopbackAddress(config_.port);
        if (::connect(client.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            failAttempt(index);
            return;
        }
        epoll_event event{};
        // Edge-triggered, so readLines must read until the socket is empty; bytes left behind
        // would not be announced again.
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        event.data.u64 = eventKey(index, client.generation);
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, client.fd.get(), &event) != 0) {
            std::perror("epoll_ctl");
            failAttempt(index);
        }
    }

    // A failed setup attempt goes to the back of the queue until its attempts are used up.
    void failAttempt(std::size_t index) {
        Client& client = clients_[index];
        // Counts attempts rather than clients: one client that fails three times adds 3.
        result_.connectFailures++;
        client.fd.reset();
        inFlight_--;
        if (client.attempts < kAttemptsPerClient) {
            client.state = ClientState::waiting;
            queue_.push_back(index);
        } else {
            client.state = ClientState::failed;
        }
    }

    // Ends a connection according to how far it got. A subscribed client is lost for good and not
    // reconnected, since a fresh subscription would hide the interruption; before that point it is
    // just a failed attempt that may be retried.
    void loseClient(std::size_t index) {
        Client& client = clients_[index];
        if (client.state == ClientState::subscribed) {
            client.fd.reset();
            client.state = ClientState::lost;
            result_.disconnected++;
        } else {
            failAttempt(index);
        }
    }

    void handleEvent(const epoll_event& event) {
        const auto index = static_cast<std::size_t>(event.data.u64 & 0xffffffffu);
        const auto generation = static_cast<std::uint32_t>(event.data.u64 >> 32);
        // Drops events for an earlier connection of this client, or for one that has been closed.
        if (index >= clients_.size() || clients_[index].generation != generation || !clients_[index].fd.valid()) {
            return;
        }
        Client& client = clients_[index];
        // The subscribe request goes out once, on the first writable event, which also tells that
        // the connect has finished.
        if (client.state == ClientState::connecting && !client.sent) {
            if ((event.events & EPOLLERR) != 0) {
                loseClient(index);
                return;
            }
            if ((event.events & EPOLLOUT) != 0) {
                const ssize_t written = ::send(client.fd.get(), kSubscribe.data(), kSubscribe.size(), MSG_NOSIGNAL);
                // A partial write is treated like an error, as nothing keeps the unsent rest.
                if (written != static_cast<ssize_t>(kSubscribe.size())) {
                    if (written < 0 && errno == EAGAIN) {
                        return;
                    }
                    loseClient(index);
                    return;
                }
                client.sent = true;
                client.state = ClientState::awaitingOk;
            }
        }
        // Hang-ups are read too, so lines that arrived before the close are still processed before
        // recvmsg reports the end.
        if ((event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
            readLines(index);
        }
    }

    // Empties the socket, splits the bytes into lines and passes each to onLine with its arrival
    // time. A line may span reads: "SOPR:heart" is kept until "beat\n" arrives and then gets the
    // time of that second read.
    void readLines(std::size_t index) {
        Client& client = clients_[index];
        std::array<char, 512> chunk{};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec)) * 2> control{};
        while (client.fd.valid()) {
            iovec vector{chunk.data(), chunk.size()};
            // Built anew on every pass because recvmsg overwrites msg_controllen with the length
            // it used.
            msghdr message{};
            message.msg_iov = &vector;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            const ssize_t got = ::recvmsg(client.fd.get(), &message, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                loseClient(index);
                return;
            }
            if (got < 0) {
                return;
            }
            // One timestamp per read: a read holding two heartbeats shows up as a gap near zero, which is
            // what it means for the phone too.
            const auto stamped = receiveTimestamp(message);
            // Moves the kernel's time onto the monotonic clock: a stamp of 1000.5 with an offset
            // of 900 becomes 100.5. Without a stamp, the time of reading stands in.
            const double now = stamped ? *stamped - realtimeOffset_ : monotonicSeconds();
            if (stamped) {
                result_.kernelTimestamps++;
            }
            for (ssize_t i = 0; i < got && client.fd.valid(); ++i) {
                const char c = chunk[static_cast<std::size_t>(i)];
                if (c != '\n') {
                    // A 33rd character without a newline cannot belong to a known line, so the
                    // client is dropped instead of writing past the buffer.
                    if (client.length == client.line.size()) {
                        result_.unexpectedMessages++;
                        loseClient(index);
                        return;
                    }
                    client.line[client.length++] = c;
                    continue;
                }
                onLine(index, std::string_view(client.line.data(), client.length), now);
                client.length = 0;
            }
        }
    }

    // Interprets one line without its newline. "SOPR:ok" is accepted only while awaited; a
    // repeated one, or a heartbeat before it, counts as unexpected but leaves the connection open.
    void onLine(std::size_t index, std::string_view line, double now) {
        Client& client = clients_[index];
        if (client.state == ClientState::awaitingOk && line == kOkLine) {
            client.state = ClientState::subscribed;
            client.subscribedAt = now;
            result_.subscribed++;
            // Frees this client's place in the throttle, and pump hands it to the next queued
            // client right away.
            inFlight_--;
            pump();
            return;
        }
        if (client.state != ClientState::subscribed || line != kHeartbeatLine) {
            result_.unexpectedMessages++;
            return;
        }
        if (measuring_) {
            stamps_.push_back(now);
        }
        // A gap needs an earlier heartbeat, so a client's very first one adds a stamp but no gap.
        if (measuring_ && client.lastHeartbeat > 0) {
            const double gap = now - client.lastHeartbeat;
            gaps_.push_back(gap);
            client.minGap = std::min(client.minGap, gap);
            client.maxGap = std::max(client.maxGap, gap);
        }
        client.lastHeartbeat = now;
    }

    // Each second's heartbeats reach the clients in a burst (the server's passes over the clients that are
    // due); how long a burst lasts from its first heartbeat to its last is worth showing beside the gaps.
    void summarisePasses() {
        // Stamps were appended in the order sockets were read, across all clients, and have to be
        // in time order before they can be split into bursts.
        std::sort(stamps_.begin(), stamps_.end());
        double total = 0;
        std::size_t first = 0;
        for (std::size_t i = 1; i <= stamps_.size(); ++i) {
            // A pause of more than 0.3 seconds ends a burst, and so does the end of the list.
            // Stamps 10.00, 10.02, 10.05, 11.00 and 11.01 form two bursts of 50 and 10 ms, giving
            // a maximum of 50 and a mean of 30. The end is tested first so that stamps_[i] stays
            // in range.
            if (i == stamps_.size() || stamps_[i] - stamps_[i - 1] > 0.3) {
                const double length = stamps_[i - 1] - stamps_[first];
                total += length;
                result_.passMaxMs = std::max(result_.passMaxMs, length * 1000.0);
                result_.passes++;
                first = i;
            }
        }
        result_.passMeanMs = result_.passes > 0 ? total * 1000.0 / static_cast<double>(result_.passes) : 0;
    }

    // Turns the recorded gaps and the final client states into the result. Clients that never
    // subscribed are left out of the per-client counts.
    void summarise() {
        summarisePasses();
        result_.gaps = static_cast<long long>(gaps_.size());
        // The emptiness checks here and below matter, because min_element on an empty vector
        // returns end, which must not be dereferenced.
        result_.gapMin = gaps_.empty() ? 0 : *std::min_element(gaps_.begin(), gaps_.end());
        result_.gapMax = gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end());
        result_.gapP50 = percentile(gaps_, 0.50);
        result_.gapP99 = percentile(gaps_, 0.99);
        for (auto& client : clients_) {
            // A lost client counts as both missed and outside, whatever its gaps were before.
            if (client.state == ClientState::lost) {
                result_.clientsMissed++;
                result_.clientsOutside++;
                continue;
            }
            if (client.state != ClientState::subscribed) {
                continue;
            }
            // The time since the last heartbeat is a gap that has not closed yet; when it is already too long
            // it counts like a closed one.
            const double since = windowEnd_ - (client.lastHeartbeat > 0 ? client.lastHeartbeat : client.subscribedAt);
            // With gapMax at 1.5 and the window ending at 100.0, a last heartbeat at 97.0 gives an
            // open gap of 3.0 that counts. One at 99.2 gives 0.8, which says nothing yet and is
            // ignored.
            if (since > config_.gapMax) {
                client.maxGap = std::max(client.maxGap, since);
            }
            // Open gaps are not in gaps_, so this maximum can exceed what the percentiles were
            // computed from.
            result_.gapMax = std::max(result_.gapMax, client.maxGap);
            const bool neverBeat = client.lastHeartbeat <= 0;
            // Silence needs its own test, since a client that subscribed shortly before the end
            // may still have a maxGap of 0. The two counts overlap: one client can add to both.
            if (neverBeat || client.maxGap > config_.missedAfter) {
                result_.clientsMissed++;
            }
            if (neverBeat || client.minGap < config_.gapMin || client.maxGap > config_.gapMax) {
                result_.clientsOutside++;
            }
        }
    }

    const SubscribeLoad::Config& config_;
    SubscribeLoad::Result& result_;
    int epollFd_;
    std::vector<Client> clients_;
    std::deque<std::size_t> queue_;
    // Clients between startClient and either "SOPR:ok" or a failed attempt; pump keeps it at or
    // below connectsInFlight.
    int inFlight_ = 0;
    bool measuring_ = false;
    // Real-time clock minus monotonic clock, taken once at the start of execute.
    double realtimeOffset_ = 0;
    double windowStart_ = 0;
    double windowEnd_ = 0;
    std::vector<double> gaps_;
    std::vector<double> stamps_;  // every heartbeat inside the window, for the pass lengths
};

}  // namespace

SubscribeLoad::SubscribeLoad(Config config) : config_(config) {}

// Returns false only when the epoll set cannot be created, and then leaves the result untouched.
// Failures of single clients show up in the counters instead.
bool SubscribeLoad::run(Result& result) {
    UniqueFd epollFd(::epoll_create1(EPOLL_CLOEXEC));
    if (!epollFd.valid()) {
        std::perror("epoll_create1");
        return false;
    }
    result = Result{};
    SubscribeRun(config_, result, epollFd.get()).execute();
    return true;
}

}  // namespace sopora::bench
