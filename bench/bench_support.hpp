#pragma once
// Small pieces shared by the benchmark programs: an owning file descriptor, the monotonic clock, loopback
// addresses, /proc readings of another process and a strict command-line option reader.

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sopora::bench {

// Owns one file descriptor and closes it once; movable, not copyable.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Seconds on CLOCK_MONOTONIC; cheap enough (vDSO) to take once per received message.
double monotonicSeconds();

// 127.0.0.1:port, the only address the benchmarks ever use.
sockaddr_in loopbackAddress(std::uint16_t port);

// A TCP port that is free for both address families on this machine at the moment of the call.
std::optional<std::uint16_t> findFreeLoopbackPort();

// utime + stime of a process in clock ticks (/proc/<pid>/stat), nullopt once it is gone.
std::optional<long long> processCpuTicks(int pid);

// Resident set size of a process in KiB (VmRSS in /proc/<pid>/status), nullopt once it is gone.
std::optional<long long> processRssKib(int pid);

// Value at fraction `p` (0..1) of the sorted samples by nearest rank; 0 for no samples. Sorts in place.
double percentile(std::vector<double>& samples, double p);

// Reads "--name value" pairs after the mode word and refuses anything it was not told about, so a typo in
// the runner script fails loudly instead of silently using a default.
class Options {
public:
    Options(int argc, char** argv, int first, std::vector<std::string> known);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    double number(const std::string& name, double fallback);
    std::string text(const std::string& name, const std::string& fallback) const;

private:
    std::map<std::string, std::string> values_;
    std::string error_;
};

}  // namespace sopora::bench
