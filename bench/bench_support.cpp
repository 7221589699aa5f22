/*
 * Gives the benchmark programs descriptor ownership, a clock, a port search, /proc readings and
 * option parsing. The port search and the /proc readers report a missing result as nullopt.
 * Options records its errors instead: the constructor stores raw text, number() converts it on
 * request, and either may set the error that ok() looks at, so callers check ok() after their last
 * number() call.
 */
#include "bench_support.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

namespace sopora::bench {

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // other is emptied before the old descriptor is closed, so the moved descriptor never has
        // two owners.
        reset(std::exchange(other.fd_, -1));
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    reset();
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

double monotonicSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::optional<std::uint16_t> findFreeLoopbackPort() {
    // The server listens on the dual-stack wildcard, so the port must be free for IPv6 and IPv4 alike;
    // binding [::]:0 without IPV6_V6ONLY asks the kernel for exactly such a port.
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return std::nullopt;
    }
    int off = 0;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::nullopt;
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::nullopt;
    }
    // This is the kernel's choice, read back by getsockname. fd closes on return, which frees the
    // port for the server but also for any other process until the server binds it.
    return ntohs(address.sin6_port);
}

std::optional<long long> processCpuTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    // The command name in parentheses may hold spaces ("Sopora Server"); fields are counted after it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // Cut at the last parenthesis, since the name may itself contain one; the first field read is
    // then the state, number 3.
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // After the name: state is field 3, utime field 14, stime field 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoll(field);
        } else if (index == 15) {
            stime = std::stoll(field);
            return utime + stime;
        }
    }
    return std::nullopt;
}

std::optional<long long> processRssKib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) {
            // Skips the six characters of the label; >> then passes over the padding and stops
            // before the unit.
            std::istringstream value(line.substr(6));
            long long kib = 0;
            if (value >> kib) {
                return kib;
            }
        }
    }
    return std::nullopt;
}

double percentile(std::vector<double>& samples, double p) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    // Nearest rank, counted from 1: 10 samples at p = 0.99 give ceil(9.9) = 10, so index 9. The
    // clamp lifts rank 0, from p = 0, to 1.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

Options::Options(int argc, char** argv, int first, std::vector<std::string> known) {
    // Flag and value are taken in pairs from index first. The first mistake ends the reading, and
    // a repeated option keeps its last value.
    for (int i = first; i < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (!flag.starts_with("--") || i + 1 >= argc) {
            error_ = "expected --name value, got '" + std::string(flag) + "'";
            return;
        }
        std::string name(flag.substr(2));
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            error_ = "unknown option --" + name;
            return;
        }
        values_[name] = argv[i + 1];
    }
}

double Options::number(const std::string& name, double fallback) {
    const auto found = values_.find(name);
    if (found == values_.end()) {
        return fallback;
    }
    const std::string& text = found->second;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "5s" stops at the s and is refused, as are "inf", "nan" and
    // "-1", while "1e3" gives 1000. The fallback is still returned, so only ok() tells a refused
    // value from an absent one.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
        error_ = "--" + name + " needs a non-negative number, got '" + text + "'";
        return fallback;
    }
    return value;
}

std::string Options::text(const std::string& name, const std::string& fallback) const {
    const auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second;
}

}  // namespace sopora::bench
