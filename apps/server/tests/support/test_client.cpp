/*
 * A blocking TCP client whose incoming data gathers in one string that is never trimmed. The
 * reading calls turn their timeout into a fixed deadline and repeat pump(), which waits for data,
 * receives once and appends, until their condition holds, the peer closes or time runs out. Once
 * closed_ is set, pump() refuses to read further, though text received before stays searchable.
 * The client owns its descriptor and passes it on when moved. A separate small class occupies a
 * port by listening on it.
 */
#include "support/test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace sopora::server::test {

namespace {

bool fillAddress(const std::string& host, std::uint16_t port, sockaddr_storage& storage, socklen_t& length) {
    std::memset(&storage, 0, sizeof(storage));
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

std::optional<TestClient> TestClient::connect(std::uint16_t port, const Options& options) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!fillAddress(options.host, port, address, length)) {
        return std::nullopt;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    // From here the client owns the descriptor, so the early returns below close it.
    TestClient client(fd);
    // Set before connecting, because the TCP window scale is settled during the handshake.
    if (options.receiveBufferBytes > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBufferBytes, sizeof(int));
    }
    if (!options.bindAddress.empty()) {
        sockaddr_storage local{};
        socklen_t localLength = 0;
        // Port 0 lets the system choose the local port.
        if (!fillAddress(options.bindAddress, 0, local, localLength) ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
            return std::nullopt;
        }
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        return std::nullopt;
    }
    return client;
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
TestClient::TestClient(TestClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), received_(std::move(other.received_)), closed_(other.closed_) {}

TestClient& TestClient::operator=(TestClient&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        received_ = std::move(other.received_);
        closed_ = other.closed_;
    }
    return *this;
}

TestClient::~TestClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool TestClient::send(std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test program.
        const auto sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // The kernel may take just part of the data: if 4096 of 10000 bytes went out, the loop
        // goes on with the remaining 5904.
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool TestClient::pump(std::chrono::steady_clock::time_point deadline) {
    if (closed_) {
        return false;
    }
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The conversion cuts toward zero, so a deadline missed by less than a millisecond still gives
    // 0 and one last poll without waiting.
    if (remaining.count() < 0) {
        return false;
    }
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(remaining.count()));
    if (ready <= 0) {
        return false;
    }
    std::array<char, 65536> buffer{};
    const auto got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got > 0) {
        received_.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        closed_ = true;
    }
    // True even when the peer has just closed, so callers check their condition once more; the
    // next call then returns false.
    return true;
}

bool TestClient::readUntil(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Text already received is searched first, so a match there returns without reading. Passing
    // received().size() as `from` accepts just what arrives later.
    while (received_.find(needle, from) == std::string::npos) {
        if (!pump(deadline)) {
            break;
        }
    }
    return received_.find(needle, from) != std::string::npos;
}

bool TestClient::readUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (!pump(deadline)) {
            break;
        }
    }
    return done();
}

bool TestClient::waitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && pump(deadline)) {
    }
    return closed_;
}

void TestClient::readFor(std::chrono::milliseconds period) {
    const auto deadline = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < deadline && !closed_) {
        pump(deadline);
    }
}

std::string TestClient::receivedWithoutHeartbeats() const {
    std::string result = received_;
    const std::string heartbeat = "SOPR:heartbeat\n";
    // The search resumes where the text was cut, since what followed has moved there: in
    // "aSOPR:heartbeat\nb" the match at 1 is erased, leaving "ab" with `at` on the "b".
    for (auto at = result.find(heartbeat); at != std::string::npos; at = result.find(heartbeat, at)) {
        result.erase(at, heartbeat.size());
    }
    return result;
}

void TestClient::shutdownWrite() {
    ::shutdown(fd_, SHUT_WR);
}

void TestClient::shutdownBoth() {
    ::shutdown(fd_, SHUT_RDWR);
}

void TestClient::abort() {
    // Lingering switched on with a time of 0 makes close() drop unsent data and send a reset.
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    ::close(fd_);
    // Keeps the destructor from closing a number that may have been given to another file since.
    fd_ = -1;
    closed_ = true;
}

PortHolder::PortHolder(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The address was zeroed, which means all IPv4 interfaces. A failure at any step, such as a
    // port already in use, leaves listening_ false instead of throwing.
    listening_ =
        fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 1) == 0;
}

PortHolder::~PortHolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace sopora::server::test
