#pragma once
// A phone stand-in for tests: a plain blocking TCP client on loopback whose reads all have deadlines.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sopora::server::test {

class TestClient {
public:
    struct Options {
        std::string host = "127.0.0.1";
        std::string bindAddress;     // local address to connect from, e.g. "127.0.0.2"; empty: any
        int receiveBufferBytes = 0;  // 0: system default
    };

    // nullopt when the connection cannot be made (e.g. no IPv6 on this machine).
    static std::optional<TestClient> connect(std::uint16_t port, const Options& options);
    static std::optional<TestClient> connect(std::uint16_t port) { return connect(port, Options{}); }

    TestClient(TestClient&& other) noexcept;
    TestClient& operator=(TestClient&& other) noexcept;
    ~TestClient();

    bool send(std::string_view data);

    // Reads until the received text contains `needle` (counting from `from`), the peer closes, or the timeout.
    bool readUntil(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from = 0);
    // Reads until the peer closes (end of stream or reset) or the timeout; true when closed.
    bool waitClosed(std::chrono::milliseconds timeout);
    // Reads until the predicate holds, the peer closes, or the timeout; returns the predicate's final value.
    bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Reads whatever arrives during the period (for checking that nothing does).
    void readFor(std::chrono::milliseconds period);

    const std::string& received() const { return received_; }
    // Everything received except heartbeats, which may fall between any two replies.
    std::string receivedWithoutHeartbeats() const;
    bool closedByPeer() const { return closed_; }

    void shutdownWrite();
    // Ends both directions without releasing the descriptor: wakes a send blocked in another thread.
    void shutdownBoth();
    // Closes with a reset instead of an orderly end of stream.
    void abort();

private:
    explicit TestClient(int fd) : fd_(fd) {}
    // One poll-and-read step; false when the deadline passed without data.
    bool pump(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
};

// Another program already listening on an IPv4 port (all addresses), until destroyed.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port);
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    ~PortHolder();
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

inline TestClient::Options toHost(std::string host) {
    TestClient::Options options;
    options.host = std::move(host);
    return options;
}

inline TestClient::Options fromAddress(std::string bindAddress) {
    TestClient::Options options;
    options.bindAddress = std::move(bindAddress);
    return options;
}

inline TestClient::Options withReceiveBuffer(int bytes) {
    TestClient::Options options;
    options.receiveBufferBytes = bytes;
    return options;
}

}  // namespace sopora::server::test
