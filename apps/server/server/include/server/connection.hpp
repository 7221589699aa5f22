#pragma once
// One accepted TCP connection. Two tasks write to it (its own replies and the heartbeat), so writes take
// turns and every write is bounded in time: a phone that stops reading loses its connection instead of
// holding up anyone else. Idle connections keep no read buffer; a read borrows the thread's buffer only
// while data is ready.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace sopora::server {

// At most this many bytes form one message.
inline constexpr std::size_t kReadBufferSize = 1024;

// The client's IP text: dotted for IPv4, also when it reached the dual-stack socket as ::ffff:a.b.c.d;
// standard form without zone for IPv6.
std::string ipText(const asio::ip::address& address);

class Connection {
public:
    using Duration = std::chrono::steady_clock::duration;

    Connection(asio::ip::tcp::socket socket, Duration writeBound);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    struct ReadResult {
        std::error_code error;
        std::string data;  // up to kReadBufferSize bytes, untrimmed
    };

    // Waits for the next chunk of data, without a time limit.
    asio::awaitable<ReadResult> read();
    // The same, for at most `deadline` (then fails with timed_out). Kept apart from read() so the coroutine
    // frame of a long-lived idle subscriber carries no timer.
    asio::awaitable<ReadResult> read(Duration deadline);

    // Writes the whole text after any write already under way. A write that has not finished within the
    // bound closes the connection and fails with timed_out.
    asio::awaitable<std::error_code> write(std::string_view text);

    // Heartbeat support: hands the text to the transport now if no write is under way, without waiting.
    struct Attempt {
        enum class Outcome { written, failed, partial, busy } outcome;
        std::error_code error;  // for `failed`
        std::string_view rest;  // for `partial`: what is left; the write turn stays held for it
    };
    Attempt tryWrite(std::string_view text);
    // Finishes a `partial` attempt (bounded like `write`) and gives the write turn back.
    asio::awaitable<std::error_code> finishWrite(std::string_view rest);

    // A heartbeat already waits for its turn; the heartbeat task queues at most one.
    bool heartbeatQueued() const { return heartbeatQueued_; }
    void setHeartbeatQueued(bool queued) { heartbeatQueued_ = queued; }

    // Small writes leave at once instead of waiting for the peer to acknowledge earlier ones. Set when a
    // connection subscribes: a status check answers in one write and closes, so it is spared the call.
    void sendSmallWritesAtOnce();

    // Closing twice, or a connection the peer already closed, has no effect.
    void close();
    bool isOpen() const { return socket_.is_open(); }

    asio::any_io_executor executor() { return socket_.get_executor(); }

private:
    struct TurnWaiter;
    friend struct TurnWaiter;

    asio::awaitable<void> acquireTurn();
    void releaseTurn();
    asio::awaitable<std::error_code> writeRestBounded(std::string_view rest);
    // One non-blocking read into the thread's buffer; would_block when nothing is waiting.
    ReadResult readNow();

    asio::ip::tcp::socket socket_;
    Duration writeBound_;
    // Writers waiting for their turn, oldest first; the nodes live in the waiting coroutines' frames.
    TurnWaiter* waitHead_ = nullptr;
    TurnWaiter* waitTail_ = nullptr;
    bool writing_ = false;
    bool heartbeatQueued_ = false;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace sopora::server
