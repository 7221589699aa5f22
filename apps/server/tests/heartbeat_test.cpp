#include "server/heartbeat.hpp"

#include "logging/logger.hpp"
#include "server/client.hpp"
#include "support/loopback_connection.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace sopora::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class HeartbeatPass : public test::ConnectionTest {
protected:
    HeartbeatPass() : console_(std::tmpfile()), logger_(console_, console_) {}
    ~HeartbeatPass() override {
        logger_.Close();
        std::fclose(console_);
    }

    std::FILE* console_;
    Logger logger_;
    ClientManager clients_;
};

TEST_F(HeartbeatPass, EachClientIsDueAPeriodAfterItsOwnPreviousHeartbeat) {
    EXPECT_EQ(sendHeartbeats(clients_, logger_, 1s), Clock::time_point::max());  // nobody registered

    const auto connection = accept(5s);
    clients_.Add(connection, "127.0.0.1", "1.0");
    const auto before = Clock::now();
    const auto due = sendHeartbeats(clients_, logger_, 1s);  // a new client is due at once
    const auto after = Clock::now();
    EXPECT_GE(due, before + 1s);
    EXPECT_LE(due, after + 1s);
    ASSERT_TRUE(client_->readUntil("SOPR:heartbeat\n", 2s));

    // A pass that comes round early, as one does right after a long pass over many clients, skips it.
    EXPECT_EQ(sendHeartbeats(clients_, logger_, 1s), due);
    client_->readFor(50ms);
    EXPECT_EQ(client_->received(), "SOPR:heartbeat\n");

    // Subscribing again on the same connection keeps the beat instead of starting one right away.
    clients_.Add(connection, "127.0.0.1", "1.1");
    EXPECT_EQ(sendHeartbeats(clients_, logger_, 1s), due);

    clients_.GetAll()[0]->NextHeartbeat = Clock::now();  // its second has passed
    EXPECT_GT(sendHeartbeats(clients_, logger_, 1s), due);
    ASSERT_TRUE(client_->readUntil("SOPR:heartbeat\nSOPR:heartbeat\n", 2s));
}

}  // namespace
}  // namespace sopora::server
