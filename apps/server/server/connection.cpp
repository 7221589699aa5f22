/*
 * Sends and receives on one non-blocking TCP socket, trying each operation at once and suspending
 * the coroutine only when the socket would block. Reads loop between an immediate attempt and a
 * wait for readiness. Writes are serialized by `writing_` and a linked queue of waiters: whoever
 * holds the turn sends what fits, finishes the remainder under a time limit, then hands the turn
 * on. Neither the flag nor the queue is locked, so all calls on a connection must come from the
 * one thread that runs its coroutines.
 */
#include "server/connection.hpp"

#include "base/no_throw.hpp"
#include "platform/platform.hpp"

#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <tuple>
#include <variant>

namespace sopora::server {

using namespace asio::experimental::awaitable_operators;

namespace {

// POSIX allows these to be two distinct codes for the same condition, so both count as "try
// later".
bool wouldBlock(const std::error_code& error) {
    return error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace

// A writer waiting for its turn. Lives in the waiting coroutine's frame and unlinks itself if that frame is
// destroyed while still queued (only happens when the io_context is torn down).
struct Connection::TurnWaiter {
    // The timer never expires by itself; it serves as an event that `releaseTurn` fires by
    // cancelling it.
    explicit TurnWaiter(Connection& owner)
        : owner(owner), wake(owner.socket_.get_executor(), asio::steady_timer::time_point::max()) {
        prev = owner.waitTail_;
        if (prev != nullptr) {
            prev->next = this;
        } else {
            owner.waitHead_ = this;
        }
        owner.waitTail_ = this;
        linked = true;
    }
    ~TurnWaiter() { unlink(); }
    TurnWaiter(const TurnWaiter&) = delete;
    TurnWaiter& operator=(const TurnWaiter&) = delete;

    // Runs twice for a waiter that got its turn, first from `releaseTurn` and then from the
    // destructor; `linked` makes the second call a no-op.
    void unlink() {
        if (!linked) {
            return;
        }
        (prev != nullptr ? prev->next : owner.waitHead_) = next;
        (next != nullptr ? next->prev : owner.waitTail_) = prev;
        prev = next = nullptr;
        linked = false;
    }

    Connection& owner;
    asio::steady_timer wake;
    TurnWaiter* prev = nullptr;
    TurnWaiter* next = nullptr;
    bool linked = false;
    bool granted = false;
};

namespace {

// Gives the write turn back when the writing coroutine is done with it, on every path.
template <typename Release>
struct TurnRelease {
    Release release;
    ~TurnRelease() { release(); }
};
template <typename Release>
TurnRelease(Release) -> TurnRelease<Release>;

}  // namespace

std::string ipText(const asio::ip::address& address) {
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) {
            return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
        }
        // Without the zone: the same text whichever interface a link-local client came in on.
        return asio::ip::address_v6(v6.to_bytes()).to_string();
    }
    return address.to_v4().to_string();
}

Connection::Connection(asio::ip::tcp::socket socket, Duration writeBound)
    : socket_(std::move(socket)), writeBound_(writeBound) {
    std::error_code ignored;
    // Reads and first write attempts are made without blocking; only a stalled peer costs a timer.
    platform::prepareConnection(socket_, ignored);
}

Connection::ReadResult Connection::readNow() {
    // Shared by every connection on this thread: an idle connection holds no buffer of its own.
    thread_local std::array<char, kReadBufferSize> buffer;
    std::error_code error;
    const auto size = platform::receiveNow(socket_, asio::buffer(buffer), error);
    if (error) {
        return {error, {}};
    }
    // The bytes must be copied out before the coroutine can suspend, since the next connection to
    // read overwrites the buffer.
    return {{}, std::string(buffer.data(), size)};
}

asio::awaitable<Connection::ReadResult> Connection::read() {
    for (;;) {
        auto result = readNow();
        if (!wouldBlock(result.error)) {
            co_return result;
        }
        const auto [error] = co_await socket_.async_wait(asio::socket_base::wait_read, kNoThrow);
        if (error) {
            co_return ReadResult{error, {}};
        }
    }
}

asio::awaitable<Connection::ReadResult> Connection::read(Duration deadline) {
    // Set once, outside the loop, so a wake-up that brings no data does not extend the deadline.
    asio::steady_timer timer(socket_.get_executor(), deadline);
    for (;;) {
        auto result = readNow();
        if (!wouldBlock(result.error)) {
            co_return result;
        }
        auto woke = co_await (socket_.async_wait(asio::socket_base::wait_read, kNoThrow) || timer.async_wait(kNoThrow));
        if (woke.index() == 1) {
            co_return ReadResult{asio::error::timed_out, {}};
        }
        if (const auto [error] = std::get<0>(woke); error) {
            co_return ReadResult{error, {}};
        }
    }
}

asio::awaitable<std::error_code> Connection::write(std::string_view text) {
    co_await acquireTurn();
    // Created only after the turn is held; any earlier, its destructor could give away another
    // writer's turn.
    TurnRelease release{[this] { releaseTurn(); }};
    std::error_code error;
    const auto sent = platform::sendNow(socket_, asio::buffer(text.data(), text.size()), error);
    // A hard error leaves the socket open for the caller to close; only the timeout path closes it
    // here.
    if (error && !wouldBlock(error)) {
        co_return error;
    }
    // When the send would block, nothing has left and the whole text remains. If 5 of 15 bytes
    // went out, the last 10 remain.
    const auto rest = text.substr(error ? 0 : sent);
    if (rest.empty()) {
        co_return std::error_code{};
    }
    co_return co_await writeRestBounded(rest);
}

Connection::Attempt Connection::tryWrite(std::string_view text) {
    if (writing_) {
        return {Attempt::Outcome::busy, {}, {}};
    }
    std::error_code error;
    const auto sent = platform::sendNow(socket_, asio::buffer(text.data(), text.size()), error);
    if (error && !wouldBlock(error)) {
        return {Attempt::Outcome::failed, error, {}};
    }
    const auto rest = text.substr(error ? 0 : sent);
    if (rest.empty()) {
        return {Attempt::Outcome::written, {}, {}};
    }
    // Every partial result must be followed by `finishWrite`, or later writers queue forever.
    // `rest` points into the caller's text, which has to outlive that call.
    writing_ = true;
    return {Attempt::Outcome::partial, {}, rest};
}

asio::awaitable<std::error_code> Connection::finishWrite(std::string_view rest) {
    TurnRelease release{[this] { releaseTurn(); }};
    co_return co_await writeRestBounded(rest);
}

void Connection::sendSmallWritesAtOnce() {
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

// Closing also cancels pending operations, so a coroutine suspended in `read` resumes with an
// error.
void Connection::close() {
    std::error_code ignored;
    socket_.close(ignored);
}

asio::awaitable<void> Connection::acquireTurn() {
    if (!writing_) {
        writing_ = true;
        co_return;
    }
    TurnWaiter waiter(*this);
    // Rechecks the flag because a finished wait alone does not prove that the turn was handed
    // over.
    while (!waiter.granted) {
        co_await waiter.wake.async_wait(kNoThrow);
    }
}

void Connection::releaseTurn() {
    if (waitHead_ == nullptr) {
        writing_ = false;
        return;
    }
    // The turn passes straight to the oldest waiter, so nobody can slip in between.
    TurnWaiter* next = waitHead_;
    // `writing_` stays true throughout the handover, so a `tryWrite` that runs before the waiter
    // resumes still gets `busy`.
    next->unlink();
    next->granted = true;
    next->wake.cancel();
}

asio::awaitable<std::error_code> Connection::writeRestBounded(std::string_view rest) {
    asio::steady_timer bound(socket_.get_executor(), writeBound_);
    auto result = co_await (asio::async_write(socket_, asio::buffer(rest.data(), rest.size()), kNoThrow) ||
                            bound.async_wait(kNoThrow));
    if (result.index() == 1) {
        // Part of the text may already have been sent, and anything written after it would reach
        // the peer as a garbled message.
        close();
        co_return std::error_code(asio::error::timed_out);
    }
    co_return std::get<0>(std::get<0>(result));
}

}  // namespace sopora::server
