#include "sopora/testing/ports.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

namespace sopora::testing {

namespace {

// The lowest port of the range outgoing connections take their local ports from.
int ephemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    int high = 60999;
    range >> low >> high;
    return low;
}

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Whether a server could bind `port` on every IPv4 address and, where there is IPv6, on every IPv6 one, as the
// servers do (SO_REUSEADDR, so a closed connection waiting in TIME_WAIT is no obstacle, as it is none to them).
bool bindable(std::uint16_t port) {
    const int on = 1;
    {
        Socket v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::setsockopt(v4.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (v4.get() < 0 || ::bind(v4.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return false;
        }
    }
    Socket v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (v6.get() < 0) {
        return true;  // no IPv6 here
    }
    ::setsockopt(v6.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    ::setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    return ::bind(v6.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 || errno == EADDRNOTAVAIL;
}

// Takes the machine-wide claim on `port`: an abstract Unix socket of that name, which exists while this process
// lives and goes with it, however it ends. False when another process holds it.
bool claim(std::uint16_t port) {
    Socket fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        throw std::runtime_error("cannot create a socket to lease a port: " + std::string(std::strerror(errno)));
    }
    const std::string name = "sopora-test-port-" + std::to_string(port);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: the abstract namespace
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        return false;
    }
    fd.release();  // held until the process ends
    return true;
}

}  // namespace

std::uint16_t leasePort() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const int high = ephemeralLow() - 1;
    const int low = high - 10000 > 1024 ? high - 10000 : 1024;
    if (high <= low) {
        throw std::runtime_error("no port range below the ephemeral ports to lease from");
    }
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        if (claim(port)) {
            if (bindable(port)) {
                return port;
            }
            // Claimed but in use by something else: the claim stays, so it is not tried again.
        }
    }
    throw std::runtime_error("no free loopback port could be leased");
}

}  // namespace sopora::testing
