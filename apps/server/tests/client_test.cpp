/*
 * Drives ClientManager through registering, look-up, snapshots and removal, first on one thread
 * and then on four at once. Records go by connection, not by IP. The sockets are never opened and
 * the io_context is never run, so only the bookkeeping is tested.
 */
#include "server/client.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace sopora::server {
namespace {

// Nothing here reads or writes, so the five seconds never come into play. The io_context must
// outlive the connection, which is why each test declares it first.
ConnectionPtr unconnected(asio::io_context& io) {
    return std::make_shared<Connection>(asio::ip::tcp::socket(io), std::chrono::seconds(5));
}

TEST(ClientManager, RegistersReplacesAndRemoves) {
    asio::io_context io;
    ClientManager clients;
    const auto first = unconnected(io);
    const auto second = unconnected(io);

    EXPECT_TRUE(clients.GetAll().empty());
    EXPECT_FALSE(clients.Contains(*first));
    EXPECT_EQ(clients.Remove(*first), nullptr);

    clients.Add(first, "192.168.1.20", "1.0");
    clients.Add(second, "192.168.1.20", "2.1");  // same IP, another connection: a record of its own
    EXPECT_EQ(clients.GetAll().size(), 2u);
    EXPECT_TRUE(clients.Contains(*first));

    const auto record = clients.GetAll();
    for (const auto& r : record) {
        // Exact equality holds reliably only if both fields come from a single clock reading.
        EXPECT_EQ(r->ConnectedAt, r->LastActive);
        EXPECT_EQ(r->IP, "192.168.1.20");
    }

    clients.Add(first, "192.168.1.20", "1.1");  // same connection again: replaces its record
    ASSERT_EQ(clients.GetAll().size(), 2u);

    const auto removed = clients.Remove(*first);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->Version, "1.1");
    EXPECT_EQ(removed->Conn, first);
    EXPECT_EQ(clients.Remove(*first), nullptr);  // a second remover gets nothing, so logs nothing
    EXPECT_FALSE(clients.Contains(*first));
    EXPECT_TRUE(clients.Contains(*second));
}

TEST(ClientManager, SnapshotOutlivesRemoval) {
    asio::io_context io;
    ClientManager clients;
    const auto connection = unconnected(io);
    clients.Add(connection, "::1", "");
    const auto snapshot = clients.GetAll();
    clients.Remove(*connection);
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0]->IP, "::1");
    EXPECT_TRUE(clients.GetAll().empty());
}

TEST(ClientManager, ConcurrentUseFromManyThreads) {
    asio::io_context io;
    ClientManager clients;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::vector<ConnectionPtr>> connections(kThreads);
    for (auto& list : connections) {
        for (int i = 0; i < kPerThread; ++i) {
            list.push_back(unconnected(io));
        }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable t is copied because it changes while threads run; the rest is captured
        // by reference and stays valid until the joins below.
        threads.emplace_back([&, t] {
            for (const auto& c : connections[t]) {
                clients.Add(c, "10.0.0.1", "1");
                EXPECT_TRUE(clients.Contains(*c));
                (void)clients.GetAll();
            }
            // Each thread removes every second connection it added.
            for (std::size_t i = 0; i < connections[t].size(); i += 2) {
                // Even indexes 0 to 198 go, 100 of each thread's 200, and no other thread touches
                // them, so each removal must find its record.
                EXPECT_NE(clients.Remove(*connections[t][i]), nullptr);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 * 200 / 2 = 400 records remain; a lost update would change the count.
    EXPECT_EQ(clients.GetAll().size(), static_cast<std::size_t>(kThreads * kPerThread / 2));
}

}  // namespace
}  // namespace sopora::server
