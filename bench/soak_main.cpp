// sopora_soak: long-run churn against one running server (standalone or the desktop's embedded one).
//
//   sopora_soak --port P --pid PID [--duration 600] [--warmup 20] [--settle 5] [--subscribers 50]
//               [--rate 100] [--in-flight 400] [--gap-min 1.0] [--gap-max 1.15]
//
// A fixed set of well-behaved subscribers stays connected the whole time; every gap between two heartbeats
// of each of them must lie within [gap-min, gap-max]. Around them, connections come and go at --rate per
// second, up to --in-flight at once: phones that subscribe and drop (some with a reset), status checks in
// both protocol forms, garbage, 64 KiB floods, subscribers that send unknown words and never read (stalled
// readers), half-open connections and connections that never send. It never sends a power word.
//
// Resident memory and open descriptors of PID are taken after a warm-up round of churn has settled (the
// level before) and again after the measured churn has settled (the level after). The last line is
// "RESULT key=value ..." for bench/run_soak.sh, which judges the figures. Talks to 127.0.0.1 only.
// Exit code 0 when the run worked, 1 when it could not run, 2 on a usage error.

#include "bench_support.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using sopora::bench::monotonicSeconds;
using sopora::bench::UniqueFd;

constexpr std::string_view kHeartbeat = "SOPR:heartbeat";

enum class Kind {
    steady,         // held all run long; heartbeat gaps are measured
    subscribeDrop,  // subscribes, stays a little, leaves (sometimes with a reset)
    status,         // "SOPR:1.0:status", expects "SOPR:online\n" and the server's close
    legacyStatus,   // "checkServerStatus", expects "online" and the server's close
    garbage,        // random bytes, then leaves
    flood,          // 64 KiB in one go
    stalledReader,  // subscribes, then sends unknown words and never reads
    halfOpen,       // subscribes, closes its sending side, keeps reading
    silent,         // connects and never sends
};
constexpr std::array kChurnKinds = {Kind::subscribeDrop, Kind::subscribeDrop, Kind::subscribeDrop, Kind::status,
                                    Kind::legacyStatus,  Kind::garbage,       Kind::flood,         Kind::stalledReader,
                                    Kind::halfOpen,      Kind::silent};

struct Connection {
    UniqueFd fd;
    Kind kind = Kind::steady;
    bool connected = false;
    bool sentRequest = false;
    bool peerClosed = false;
    int error = 0;  // errno of the read that ended it, 0 for an orderly close
    double openedAt = 0;
    double leaveAt = 0;  // churn connections close themselves then
    std::string received;
    // steady subscribers
    double lastHeartbeat = 0;
    double minGap = std::numeric_limits<double>::infinity();
    double maxGap = 0;
    long long gaps = 0;
    long long gapsOutside = 0;
};

struct Figures {
    long long opened = 0;
    long long connectFailures = 0;
    long long badReplies = 0;  // status checks that got something else than the protocol's answer
    long long steadyLost = 0;
    long long gaps = 0;
    long long gapsOutside = 0;
    double gapMin = std::numeric_limits<double>::infinity();
    double gapMax = 0;
    long long rssBeforeKib = -1;
    long long rssPeakKib = -1;
    long long rssAfterKib = -1;
    long long fdsBefore = -1;
    long long fdsPeak = -1;
    long long fdsAfter = -1;
    // The longest this program itself went between two turns of its event loop (each waits at most 5 ms).
    // When it is as long as the longest heartbeat gap, the whole machine stood still, not the server alone.
    double ownStallMax = 0;
};

std::optional<long long> openDescriptors(int pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    long long count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count;
}

double realtimeSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class Soak {
public:
    struct Config {
        std::uint16_t port = 0;
        int pid = 0;
        double durationSeconds = 600;
        double warmupSeconds = 20;
        double settleSeconds = 5;
        int subscribers = 50;
        double rate = 100;
        int inFlight = 400;
        double gapMin = 1.0;
        double gapMax = 1.15;
    };

    Soak(Config config, int epollFd) : config_(config), epollFd_(epollFd), random_(20261215) {}

    bool run(Figures& figures) {
        realtimeOffset_ = realtimeSeconds() - monotonicSeconds();
        for (int i = 0; i < config_.subscribers; ++i) {
            open(Kind::steady);
        }
        // The steady subscribers first get their first heartbeat, so every later gap is a real one.
        if (!pump(monotonicSeconds() + 5, false, [&] { return steadyWithHeartbeat() == config_.subscribers; })) {
            std::fprintf(stderr, "soak: only %d of %d subscribers got a heartbeat within 5 s\n", steadyWithHeartbeat(),
                         config_.subscribers);
            return false;
        }
        std::printf("soak: %d subscribers held; warm-up churn %.0f s\n", config_.subscribers, config_.warmupSeconds);
        std::fflush(stdout);
        pump(monotonicSeconds() + config_.warmupSeconds, true, [] { return false; });
        settle();
        figures.rssBeforeKib = sopora::bench::processRssKib(config_.pid).value_or(-1);
        figures.fdsBefore = openDescriptors(config_.pid).value_or(-1);
        figures_.rssPeakKib = figures.rssBeforeKib;
        figures_.fdsPeak = figures.fdsBefore;
        std::printf("soak: before: VmRSS %lld KiB, %lld descriptors; churn %.0f s\n", figures.rssBeforeKib,
                    figures.fdsBefore, config_.durationSeconds);
        std::fflush(stdout);

        const double end = monotonicSeconds() + config_.durationSeconds;
        double nextReport = monotonicSeconds() + 60;
        pump(end, true, [&] {
            if (monotonicSeconds() >= nextReport) {
                nextReport += 60;
                std::printf("soak: %lld connections so far, %zu open, VmRSS %lld KiB, %lld descriptors\n",
                            figures_.opened, connections_.size(),
                            sopora::bench::processRssKib(config_.pid).value_or(-1),
                            openDescriptors(config_.pid).value_or(-1));
                std::fflush(stdout);
            }
            return false;
        });
        settle();

        const long long rssBefore = figures.rssBeforeKib;
        const long long fdsBefore = figures.fdsBefore;
        figures = figures_;
        figures.rssBeforeKib = rssBefore;
        figures.fdsBefore = fdsBefore;
        figures.rssAfterKib = sopora::bench::processRssKib(config_.pid).value_or(-1);
        figures.fdsAfter = openDescriptors(config_.pid).value_or(-1);
        for (const auto& connection : connections_) {
            if (connection.kind == Kind::steady) {
                figures.gaps += connection.gaps;
                figures.gapsOutside += connection.gapsOutside;
                if (connection.gaps > 0) {
                    figures.gapMin = std::min(figures.gapMin, connection.minGap);
                    figures.gapMax = std::max(figures.gapMax, connection.maxGap);
                }
            }
        }
        // Lost steady subscribers were counted when they went; their gaps until then count as well.
        figures.gaps += lostGaps_;
        figures.gapsOutside += lostGapsOutside_;
        return true;
    }

private:
    int steadyWithHeartbeat() const {
        return static_cast<int>(std::count_if(connections_.begin(), connections_.end(), [](const Connection& c) {
            return c.kind == Kind::steady && c.lastHeartbeat > 0;
        }));
    }

    int churnCount() const {
        return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                              [](const Connection& c) { return c.kind != Kind::steady; }));
    }

    // Ends churn: every churn connection leaves, then the server gets `settleSeconds` to tidy up while the
    // steady subscribers keep being read.
    void settle() {
        for (std::size_t i = 0; i < connections_.size();) {
            if (connections_[i].kind != Kind::steady) {
                closeAt(i, false);
            } else {
                ++i;
            }
        }
        pump(monotonicSeconds() + config_.settleSeconds, false, [] { return false; });
    }

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }

    void open(Kind kind) {
        Connection connection;
        connection.kind = kind;
        connection.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!connection.fd.valid()) {
            ++figures_.connectFailures;
            return;
        }
        if (kind == Kind::steady) {
            const int on = 1;
            ::setsockopt(connection.fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        }
        if (kind == Kind::stalledReader) {
            // A small receive window, so the server's replies pile up on its side quickly.
            const int small = 4096;
            ::setsockopt(connection.fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        const sockaddr_in address = sopora::bench::loopbackAddress(config_.port);
        if (::connect(connection.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            ++figures_.connectFailures;
            return;
        }
        const double now = monotonicSeconds();
        connection.openedAt = now;
        switch (kind) {
            case Kind::steady:
                connection.leaveAt = std::numeric_limits<double>::infinity();
                break;
            case Kind::subscribeDrop:
                connection.leaveAt = now + uniform(0.05, 3.0);
                break;
            case Kind::status:
            case Kind::legacyStatus:
                connection.leaveAt = now + 5;
                break;
            case Kind::garbage:
                connection.leaveAt = now + uniform(0.05, 1.0);
                break;
            case Kind::flood:
                connection.leaveAt = now + uniform(0.5, 2.0);
                break;
            case Kind::stalledReader:
                connection.leaveAt = now + uniform(2.0, 8.0);
                break;
            case Kind::halfOpen:
                connection.leaveAt = now + uniform(1.0, 4.0);
                break;
            case Kind::silent:
                connection.leaveAt = now + uniform(1.0, 7.0);
                break;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        event.data.fd = connection.fd.get();
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, connection.fd.get(), &event);
        ++figures_.opened;
        connections_.push_back(std::move(connection));
    }

    // `judge`: whether a status check ends here on its own (answered, or given up after 5 s); the end of a
    // churn phase cuts short the checks still under way, which says nothing about the server.
    void closeAt(std::size_t index, bool judge = true) {
        Connection& connection = connections_[index];
        if (connection.kind == Kind::subscribeDrop && uniform(0, 1) < 0.3) {
            // A phone that vanishes mid-connection: the server sees a reset, not an orderly close.
            const linger abort{1, 0};
            ::setsockopt(connection.fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        if (judge && (connection.kind == Kind::status || connection.kind == Kind::legacyStatus)) {
            const std::string_view expected = connection.kind == Kind::status ? "SOPR:online\n" : "online";
            if (connection.received != expected) {
                if (++figures_.badReplies <= 3) {
                    std::printf("soak: a status check got \"%s\" after %.2f s (%s)\n", connection.received.c_str(),
                                monotonicSeconds() - connection.openedAt,
                                connection.error != 0   ? std::strerror(connection.error)
                                : connection.peerClosed ? "closed by the server"
                                                        : "no answer, given up");
                }
            }
        }
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, connection.fd.get(), nullptr);
        connections_[index] = std::move(connections_.back());
        connections_.pop_back();
    }

    std::string randomBytes(std::size_t size) {
        std::string bytes(size, '\0');
        for (auto& byte : bytes) {
            byte = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random_));
        }
        // Not one of the power words, by construction: a leading byte none of them has.
        if (!bytes.empty()) {
            bytes[0] = '#';
        }
        return bytes;
    }

    void sendRequest(Connection& connection) {
        std::string request;
        switch (connection.kind) {
            case Kind::steady:
            case Kind::subscribeDrop:
            case Kind::stalledReader:
            case Kind::halfOpen:
                request = "SOPR:1.0:subscribe";
                break;
            case Kind::status:
                request = "SOPR:1.0:status";
                break;
            case Kind::legacyStatus:
                request = "checkServerStatus";
                break;
            case Kind::garbage:
                request = randomBytes(static_cast<std::size_t>(uniform(1, 900)));
                break;
            case Kind::flood:
                request = randomBytes(64 * 1024);
                break;
            case Kind::silent:
                return;
        }
        // Loopback takes 64 KiB at once; whatever does not fit is simply not sent, which is its own churn.
        [[maybe_unused]] const auto sent = ::send(connection.fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (connection.kind == Kind::halfOpen) {
            ::shutdown(connection.fd.get(), SHUT_WR);
        }
    }

    void onWritable(Connection& connection) {
        if (!connection.connected) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(connection.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                ++figures_.connectFailures;
                connection.peerClosed = true;
                return;
            }
            connection.connected = true;
        }
        if (!connection.sentRequest) {
            connection.sentRequest = true;
            sendRequest(connection);
        }
        if (stalling(connection)) {
            // Unknown words, each answered with an error line that this reader never takes; sent for as long as
            // there is room, so it stays on EPOLLOUT.
            static const std::string words = [] {
                std::string text;
                for (int i = 0; i < 64; ++i) {
                    text += "SOPR:1.0:no_such_word_" + std::to_string(i) + "\n";
                }
                return text;
            }();
            [[maybe_unused]] const auto sent = ::send(connection.fd.get(), words.data(), words.size(), MSG_NOSIGNAL);
            return;
        }
        watch(connection, EPOLLIN | EPOLLRDHUP);
    }

    static bool stalling(const Connection& connection) {
        return connection.kind == Kind::stalledReader && connection.received.find("SOPR:ok") != std::string::npos;
    }

    void watch(const Connection& connection, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = connection.fd.get();
        ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, connection.fd.get(), &event);
    }

    void onReadable(Connection& connection, std::uint32_t flags) {
        if (stalling(connection)) {
            // Stalled on purpose: it reads nothing more, but notices when the server gives up on it.
            connection.peerClosed = (flags & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0U;
            return;
        }
        std::array<char, 4096> buffer{};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
        while (true) {
            iovec part{buffer.data(), buffer.size()};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            const ssize_t got = ::recvmsg(connection.fd.get(), &message, 0);
            if (got == 0) {
                connection.peerClosed = true;
                return;
            }
            if (got < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    connection.peerClosed = true;
                    connection.error = errno;
                }
                return;
            }
            if (connection.kind != Kind::steady) {
                if (connection.received.size() < 4096) {
                    connection.received.append(buffer.data(), static_cast<std::size_t>(got));
                }
                if (stalling(connection)) {
                    // It has its "SOPR:ok"; from here on it only sends.
                    watch(connection, EPOLLOUT | EPOLLRDHUP);
                    return;
                }
                continue;
            }
            double at = monotonicSeconds();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    at = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9 - realtimeOffset_;
                }
            }
            connection.received.append(buffer.data(), static_cast<std::size_t>(got));
            std::size_t newline = 0;
            while ((newline = connection.received.find('\n')) != std::string::npos) {
                const std::string line = connection.received.substr(0, newline);
                connection.received.erase(0, newline + 1);
                if (line != kHeartbeat) {
                    continue;  // "SOPR:ok"
                }
                if (connection.lastHeartbeat > 0) {
                    const double gap = at - connection.lastHeartbeat;
                    ++connection.gaps;
                    connection.minGap = std::min(connection.minGap, gap);
                    connection.maxGap = std::max(connection.maxGap, gap);
                    if (gap < config_.gapMin || gap > config_.gapMax) {
                        ++connection.gapsOutside;
                        if (connection.gapsOutside <= 3) {
                            std::printf("soak: heartbeat gap %.4f s outside %.2f-%.2f s\n", gap, config_.gapMin,
                                        config_.gapMax);
                        }
                    }
                }
                connection.lastHeartbeat = at;
            }
        }
    }

    // Runs the event loop until `until`, opening churn connections when `churn` is set; stops early when
    // `done` says so.
    template <typename Done>
    bool pump(double until, bool churn, Done done) {
        double nextOpen = monotonicSeconds();
        const double interval = 1.0 / std::max(config_.rate, 1.0);
        std::array<epoll_event, 256> events{};
        double previousTurn = monotonicSeconds();
        while (monotonicSeconds() < until) {
            const double turn = monotonicSeconds();
            figures_.ownStallMax = std::max(figures_.ownStallMax, turn - previousTurn);
            previousTurn = turn;
            if (done()) {
                return true;
            }
            const double now = monotonicSeconds();
            while (churn && now >= nextOpen) {
                nextOpen += interval;
                if (churnCount() < config_.inFlight) {
                    open(kChurnKinds[static_cast<std::size_t>(nextKind_++) % kChurnKinds.size()]);
                }
            }
            const int ready = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), 5);
            for (int i = 0; i < ready; ++i) {
                const auto found = std::find_if(connections_.begin(), connections_.end(), [&](const Connection& c) {
                    return c.fd.get() == events[static_cast<std::size_t>(i)].data.fd;
                });
                if (found == connections_.end()) {
                    continue;
                }
                const auto flags = events[static_cast<std::size_t>(i)].events;
                if ((flags & EPOLLOUT) != 0U) {
                    onWritable(*found);
                }
                if ((flags & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0U) {
                    onReadable(*found, flags);
                }
            }
            const double later = monotonicSeconds();
            for (std::size_t i = 0; i < connections_.size();) {
                Connection& connection = connections_[i];
                if (connection.kind == Kind::steady && connection.peerClosed) {
                    ++figures_.steadyLost;
                    lostGaps_ += connection.gaps;
                    lostGapsOutside_ += connection.gapsOutside;
                    std::printf("soak: a steady subscriber lost its connection\n");
                    closeAt(i);
                    continue;
                }
                // Churn leaves when the server closed the connection, or at its own time.
                if (connection.kind != Kind::steady && (connection.peerClosed || later >= connection.leaveAt)) {
                    closeAt(i);
                    continue;
                }
                ++i;
            }
            if (churn && (++samples_ % 20) == 0) {
                figures_.rssPeakKib =
                    std::max(figures_.rssPeakKib, sopora::bench::processRssKib(config_.pid).value_or(-1));
                if ((samples_ % 100) == 0) {
                    figures_.fdsPeak = std::max(figures_.fdsPeak, openDescriptors(config_.pid).value_or(-1));
                }
            }
        }
        return done();
    }

    Config config_;
    int epollFd_;
    std::mt19937 random_;
    std::vector<Connection> connections_;
    Figures figures_;
    double realtimeOffset_ = 0;
    long long nextKind_ = 0;
    long long samples_ = 0;
    long long lostGaps_ = 0;
    long long lostGapsOutside_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    sopora::bench::Options options(
        argc, argv, 1,
        {"port", "pid", "duration", "warmup", "settle", "subscribers", "rate", "in-flight", "gap-min", "gap-max"});
    Soak::Config config;
    const double port = options.number("port", 0);
    config.pid = static_cast<int>(options.number("pid", 0));
    config.durationSeconds = options.number("duration", config.durationSeconds);
    config.warmupSeconds = options.number("warmup", config.warmupSeconds);
    config.settleSeconds = options.number("settle", config.settleSeconds);
    config.subscribers = static_cast<int>(options.number("subscribers", config.subscribers));
    config.rate = options.number("rate", config.rate);
    config.inFlight = static_cast<int>(options.number("in-flight", config.inFlight));
    config.gapMin = options.number("gap-min", config.gapMin);
    config.gapMax = options.number("gap-max", config.gapMax);
    if (!options.ok() || port < 1 || port > 65535 || config.pid <= 0 || config.subscribers < 1) {
        std::fprintf(stderr,
                     "%s\nusage: sopora_soak --port P --pid PID [--duration S] [--warmup S] [--settle S] "
                     "[--subscribers N] [--rate N] [--in-flight N] [--gap-min S] [--gap-max S]\n",
                     options.ok() ? "--port, --pid and --subscribers are required" : options.error().c_str());
        return 2;
    }
    config.port = static_cast<std::uint16_t>(port);

    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll.valid()) {
        std::perror("soak: epoll_create1");
        return 1;
    }
    Figures figures;
    if (!Soak(config, epoll.get()).run(figures)) {
        return 1;
    }
    std::printf(
        "RESULT opened=%lld connect_failures=%lld bad_replies=%lld steady_lost=%lld gaps=%lld gaps_outside=%lld "
        "gap_min=%.4f gap_max=%.4f rss_before_kib=%lld rss_peak_kib=%lld rss_after_kib=%lld fds_before=%lld "
        "fds_peak=%lld fds_after=%lld own_stall_max=%.4f\n",
        figures.opened, figures.connectFailures, figures.badReplies, figures.steadyLost, figures.gaps,
        figures.gapsOutside, figures.gaps > 0 ? figures.gapMin : 0.0, figures.gapMax, figures.rssBeforeKib,
        figures.rssPeakKib, figures.rssAfterKib, figures.fdsBefore, figures.fdsPeak, figures.fdsAfter,
        figures.ownStallMax);
    return 0;
}
