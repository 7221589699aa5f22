#include "server/connection.hpp"

#include "support/loopback_connection.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace sopora::server {
namespace {

using namespace std::chrono_literals;
using asio::ip::make_address;
using test::ConnectionTest;

TEST(Connection, IpTextIsDottedForIpv4AlsoOnTheDualStackSocket) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.20", "192.168.1.20"}, {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::ffff:10.0.0.7", "10.0.0.7"},  {"::1", "::1"},
        {"2001:db8::5", "2001:db8::5"},   {"fe80::1%1", "fe80::1"},
    };
    for (const auto& [address, text] : cases) {
        EXPECT_EQ(ipText(make_address(address)), text) << address;
    }
}

TEST_F(ConnectionTest, AWriteThePeerNeverTakesEndsAtTheBoundAndClosesTheConnection) {
    const auto connection = accept(200ms, true);
    const std::string bulk(1 << 20, 'x');  // far more than both socket buffers hold
    std::error_code bulkResult;
    std::error_code replyResult;
    std::optional<Connection::Attempt::Outcome> heartbeatAttempt;
    std::chrono::steady_clock::duration took{};
    bool bulkEnded = false;
    std::optional<bool> endedBeforeTenfold;

    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            const auto start = std::chrono::steady_clock::now();
            bulkResult = co_await connection->write(bulk);
            took = std::chrono::steady_clock::now() - start;
            bulkEnded = true;
        },
        asio::detached);
    // A timer of ten times the bound on the same loop: timers expire in order, so the write that ends at its bound
    // ends before this one fires, however slow the machine. A write with no bound, or a far longer one, does not.
    asio::steady_timer tenfold(io_, 10 * 200ms);
    tenfold.async_wait([&](std::error_code) { endedBeforeTenfold = bulkEnded; });
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            // Runs while the bulk write is stalled: a heartbeat is told to stay out, a reply waits its turn.
            heartbeatAttempt = connection->tryWrite("SOPR:heartbeat\n").outcome;
            replyResult = co_await connection->write("SOPR:ok\n");
        },
        asio::detached);
    io_.run_for(5s);

    EXPECT_EQ(bulkResult, asio::error::timed_out);
    EXPECT_GE(took, 200ms);
    EXPECT_EQ(endedBeforeTenfold, true);
    EXPECT_FALSE(connection->isOpen());
    EXPECT_EQ(heartbeatAttempt, Connection::Attempt::Outcome::busy);
    EXPECT_TRUE(replyResult);  // the connection was gone by its turn

    // Whatever reached the peer is a piece of the bulk text: nothing else was mixed into it.
    client_->waitClosed(2s);
    EXPECT_EQ(client_->received().find_first_not_of('x'), std::string::npos);
}

TEST_F(ConnectionTest, ConcurrentWritesArriveWholeAndInOrder) {
    const auto connection = accept(5s, true);  // the first write cannot finish at once; the second waits
    std::thread reader([&] { client_->readUntil([&] { return client_->received().size() >= 400'010; }, 5s); });
    const std::string first(400'000, 'a');
    std::error_code results[2];
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { results[0] = co_await connection->write(first); }, asio::detached);
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { results[1] = co_await connection->write("bbbbbbbbbb"); }, asio::detached);
    io_.run_for(5s);
    reader.join();
    EXPECT_FALSE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_EQ(client_->received(), first + "bbbbbbbbbb");
}

TEST_F(ConnectionTest, ReadsAreOneChunkOfAtMost1024BytesWithAnOptionalDeadline) {
    const auto connection = accept(5s);
    Connection::ReadResult silent;
    Connection::ReadResult first;
    Connection::ReadResult second;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            silent = co_await connection->read(std::chrono::milliseconds(150));
            client_->send(std::string(3000, 'm'));
            first = co_await connection->read(std::chrono::milliseconds(2000));
            second = co_await connection->read();
        },
        asio::detached);
    io_.run_for(5s);
    EXPECT_EQ(silent.error, asio::error::timed_out);
    EXPECT_FALSE(first.error);
    EXPECT_EQ(first.data, std::string(kReadBufferSize, 'm'));
    EXPECT_FALSE(second.error);
    EXPECT_EQ(second.data, std::string(kReadBufferSize, 'm'));
}

}  // namespace
}  // namespace sopora::server
