/*
 * Answers status checks over TCP from a single thread, with the listener, its clients, the stop
 * signals and a timer all watched by one epoll instance. run() opens the log and sets up these
 * descriptors, then loops: new clients are accepted and registered, and a readable client goes to
 * serveReadable(), which reads once, logs and answers a status check, and closes. No state is kept
 * per client beyond its descriptor. logLine() writes to logFd_, so run() opens the log before
 * anything is logged.
 */
#include "baseline_responder.hpp"

#include "bench_support.hpp"
#include "sopora/protocol/protocol.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace sopora::bench {

namespace protocol = sopora::protocol;

BaselineResponder::BaselineResponder(Config config) : config_(std::move(config)) {}

void BaselineResponder::logLine(std::string_view message) {
    // Same shape and the same two unbuffered writes per line as the server's log: console, then file.
    std::array<char, 32> stamp{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::size_t stampLength = std::strftime(stamp.data(), stamp.size(), "%Y/%m/%d %H:%M:%S", &local);
    std::string line;
    // The 2 is the space and the newline: a 19-character stamp and a 26-character message give 47,
    // so the appends need no second allocation.
    line.reserve(stampLength + message.size() + 2);
    line.append(stamp.data(), stampLength).append(" ").append(message).append("\n");
    [[maybe_unused]] const auto toConsole = ::write(STDOUT_FILENO, line.data(), line.size());
    if (logFd_ >= 0) {
        [[maybe_unused]] const auto toFile = ::write(logFd_, line.data(), line.size());
    }
}

// Owns fd from here: it is closed on every path except a read that should be tried again. Closing
// also takes it out of epoll, so no EPOLL_CTL_DEL is needed.
void BaselineResponder::serveReadable(int fd) {
    std::array<char, 1024> buffer{};
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) {
        // 0 is an orderly close by the peer. After EAGAIN or EINTR the client stays registered,
        // and level-triggered epoll reports it again once there is data.
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(fd);
        }
        return;
    }
    const auto message = protocol::trim(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    const auto prefixed = protocol::isPrefixed(message) ? protocol::parsePrefixed(message) : std::nullopt;
    if (prefixed && prefixed->command == protocol::command::kStatus) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        std::array<char, INET6_ADDRSTRLEN> ip{};
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
            const void* address = peer.ss_family == AF_INET6
                                      ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr)
                                      : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
            ::inet_ntop(peer.ss_family, address, ip.data(), ip.size());
        }
        logLine(protocol::statusCheckLine(protocol::normalizeIp(ip.data())));
        const auto reply = protocol::reply::kOnline;
        // MSG_NOSIGNAL turns a vanished peer into an error return; a SIGPIPE would end the whole
        // process.
        [[maybe_unused]] const auto sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
}

int BaselineResponder::run() {
    logFd_ = ::open(config_.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd_ < 0) {
        std::perror(config_.logPath.c_str());
        return 1;
    }
    // Closes the log on each way out of run(); logFd_ is only the number that logLine() writes to.
    UniqueFd logOwner(logFd_);

    // Blocked first, so that SIGINT and SIGTERM stay pending for the signalfd instead of ending
    // the process by their default action.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    UniqueFd signalFd(::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));

    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // This side usually closes connections first, which leaves sockets in TIME_WAIT; without
    // SO_REUSEADDR a restart on the same port could fail to bind.
    int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopbackAddress(config_.port);
    if (!listener.valid() || !signalFd.valid() ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        std::perror("listen");
        return 1;
    }

    // A once-a-second timer that does nothing, standing in for the server's heartbeat ticker: idle, this
    // process then costs exactly what any server with such a ticker must, which is the floor the idle server
    // is held to.
    UniqueFd tickFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    itimerspec everySecond{};
    everySecond.it_interval.tv_sec = 1;
    // The first expiry; left at zero it would keep the timer disarmed, whatever the interval.
    everySecond.it_value.tv_sec = 1;
    ::timerfd_settime(tickFd.get(), 0, &everySecond, nullptr);

    UniqueFd epollFd(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event event{};
    event.events = EPOLLIN;
    for (const int fd : {listener.get(), signalFd.get(), tickFd.get()}) {
        event.data.fd = fd;
        ::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, fd, &event);
    }

    logLine("Waiting for connections...");
    std::array<epoll_event, 256> events{};
    while (true) {
        const int count = ::epoll_wait(epollFd.get(), events.data(), static_cast<int>(events.size()), -1);
        // After EINTR count is -1, so the loop below runs zero times and the wait starts again.
        if (count < 0 && errno != EINTR) {
            std::perror("epoll_wait");
            return 1;
        }
        for (int i = 0; i < count; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == signalFd.get()) {
                return 0;
            }
            if (fd == tickFd.get()) {
                // The expiry count has to be read, or the timer stays readable and epoll_wait
                // keeps returning at once.
                std::uint64_t expirations = 0;
                [[maybe_unused]] const auto got = ::read(fd, &expirations, sizeof expirations);
                continue;
            }
            if (fd != listener.get()) {
                serveReadable(fd);
                continue;
            }
            // Takes the whole backlog in one turn; the listener is non-blocking, so accept4 fails
            // rather than waits when none is left.
            while (true) {
                const int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (client < 0) {
                    break;
                }
                epoll_event clientEvent{};
                clientEvent.events = EPOLLIN | EPOLLRDHUP;
                clientEvent.data.fd = client;
                ::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, client, &clientEvent);
            }
        }
    }
}

}  // namespace sopora::bench
