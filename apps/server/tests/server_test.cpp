// The real server on loopback sockets, one protocol row at a time. Power programs are recorded, never run.
#include "server/protocol.hpp"
#include "support/in_process_server.hpp"
#include "support/test_client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <future>
#include <regex>
#include <thread>

namespace sopora::server {
namespace {

using namespace std::chrono_literals;
using test::InProcessServer;
using test::TestClient;
using Argv = std::vector<std::string>;

const std::regex kLogLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");

TestClient connectTo(InProcessServer& server, TestClient::Options options = {}) {
    auto client = TestClient::connect(server.port(), options);
    if (!client) {
        throw std::runtime_error("cannot connect to " + options.host);
    }
    return std::move(*client);
}

// Waits until the client has received exactly `expected` (heartbeats aside).
::testing::AssertionResult receives(TestClient& client, const std::string& expected,
                                    std::chrono::milliseconds timeout = 3s) {
    client.readUntil([&] { return client.receivedWithoutHeartbeats().size() >= expected.size(); }, timeout);
    if (client.receivedWithoutHeartbeats() == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "received \"" << client.receivedWithoutHeartbeats() << "\"";
}

// A "nothing arrives" check needs a sign that the server has dealt with what was sent: heartbeats written after
// it (the one thread that writes them also reads the connection).
bool heartbeatsFollow(TestClient& client, std::size_t count) {
    const auto before = test::countOccurrences(client.received(), "SOPR:heartbeat\n");
    return client.readUntil(
        [&] { return test::countOccurrences(client.received(), "SOPR:heartbeat\n") >= before + count; }, 10s);
}

ServerOptions quickHeartbeats() {
    auto options = test::fastOptions();
    options.heartbeatPeriod = 50ms;
    return options;
}

std::size_t logLineCount(const InProcessServer& server) {
    return test::lines(server.logText()).size();
}

TEST(ServerProtocol, FirstMessageOfAConnection) {
    InProcessServer server;
    struct Case {
        std::string message;
        std::string reply;
        std::string logLine;  // empty: the request logs nothing
    };
    const std::string from = " from 127.0.0.1";
    const Case cases[] = {
        {"SOPR:1.0:status", "SOPR:online\n", "[STATUS] Check from 127.0.0.1"},
        {"  SOPR:1.0:status\r\n", "SOPR:online\n", "[STATUS] Check from 127.0.0.1"},
        {"SOPR::status", "SOPR:online\n", "[STATUS] Check from 127.0.0.1"},
        {"SOPR:1.0:status:extra:fields", "SOPR:online\n", "[STATUS] Check from 127.0.0.1"},
        {"SOPR:status", "SOPR:error:invalid_format\n", ""},
        {"SOPR:", "SOPR:error:invalid_format\n", ""},
        {"SOPR:1.0:shutdown", "SOPR:error:must_subscribe_first\n", ""},
        {"SOPR:1.0:sleep\n", "SOPR:error:must_subscribe_first\n", ""},
        {"SOPR:1.0:dance", "SOPR:error:must_subscribe_first\n", ""},
        {std::string("SOPR:1.0:sta\0tus", 16), "SOPR:error:must_subscribe_first\n", ""},
        // Two requests in one read are one message: neither is carried out.
        {"SOPR:1.0:subscribeSOPR:1.0:shutdown", "SOPR:error:must_subscribe_first\n", ""},
        {"checkServerStatus", "online", ""},
        {"checkServerStatus\r\n", "online", ""},
        {"Shutdown", "ok", "[POWER] SHUTDOWN requested by 127.0.0.1 (legacy)"},
        {"Restart", "ok", "[RESTART] RESTART requested by 127.0.0.1 (legacy)"},
        {"sopr:1.0:status", "error:unknown_command", "[?] Unknown command \"sopr:1.0:status\"" + from},
        {"shutdown", "error:unknown_command", "[?] Unknown command \"shutdown\"" + from},
        // Client text is escaped: it can neither break the line nor forge another one.
        {std::string("\x00\x01\xff bin", 7), "error:unknown_command",
         R"([?] Unknown command "\x00\x01\xff bin")" + from},
        {"x\r\n2025/01/31 09:05:07 Stop requested via TCP", "error:unknown_command",
         R"([?] Unknown command "x\r\n2025/01/31 09:05:07 Stop requested via TCP")" + from},
        {" \t\r\n ", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto linesBefore = logLineCount(server);
        auto client = connectTo(server);
        ASSERT_TRUE(client.send(c.message));
        ASSERT_TRUE(client.waitClosed(3s));  // every first message other than subscribe ends the connection
        EXPECT_EQ(client.received(), c.reply);
        const auto lines = test::lines(server.logText());
        if (c.logLine.empty()) {
            EXPECT_EQ(lines.size(), linesBefore);
        } else {
            ASSERT_EQ(lines.size(), linesBefore + 1);
            EXPECT_EQ(lines.back().substr(20), c.logLine);
        }
    }
    EXPECT_EQ(server.starter().argvs(), (std::vector<Argv>{{"systemctl", "poweroff"}, {"systemctl", "reboot"}}));
    for (const auto& line : test::lines(server.logText())) {
        EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
    }
    EXPECT_FALSE(server.server().stopSignal.raised());
}

TEST(ServerProtocol, Ipv6ClientsAreShownInStandardForm) {
    InProcessServer server;
    auto client = TestClient::connect(server.port(), test::toHost("::1"));
    if (!client) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    ASSERT_TRUE(client->send("SOPR:1.0:status"));
    ASSERT_TRUE(client->waitClosed(3s));
    EXPECT_EQ(client->received(), "SOPR:online\n");
    EXPECT_TRUE(server.waitForLog("[STATUS] Check from ::1\n", 1s));
}

TEST(ServerProtocol, SubscribedConnectionFollowsTheCommandTable) {
    InProcessServer server(quickHeartbeats());
    auto client = connectTo(server);
    ASSERT_TRUE(client.send("SOPR:1.0:subscribe"));
    ASSERT_TRUE(receives(client, "SOPR:ok\n"));
    ASSERT_TRUE(server.waitForLog("[+] Device connected: 127.0.0.1 (app v1.0)\n", 1s));
    EXPECT_EQ(server.server().clients.GetAll().size(), 1u);

    struct Case {
        std::string message;
        std::string reply;    // empty: dropped without a reply
        std::string logLine;  // empty: nothing logged
    };
    const Case cases[] = {
        {"SOPR:1.0:status", "SOPR:ok\n", ""},
        {"SOPR:1.0:subscribe\n", "SOPR:ok\n", ""},
        {"SOPR:1.0:shutdown", "SOPR:ok\n", "[POWER] SHUTDOWN requested by 127.0.0.1"},
        {"SOPR:1.0:restart", "SOPR:ok\n", "[RESTART] RESTART requested by 127.0.0.1"},
        {"SOPR:2.2.0:stop_server", "SOPR:error:unknown_command\n",
         "[?] Unknown command \"stop_server\" from 127.0.0.1"},
        {"SOPR:1.0:Shutdown", "SOPR:error:unknown_command\n", "[?] Unknown command \"Shutdown\" from 127.0.0.1"},
        {"SOPR:1:status\nSOPR:1:shutdown", "SOPR:error:unknown_command\n",
         R"([?] Unknown command "status\nSOPR" from 127.0.0.1)"},
        {"Shutdown", "", ""},
        {"checkServerStatus", "", ""},
        {"SOPR:short", "", ""},
        {"   ", "", ""},
        {std::string("\xff\x00\xfe", 3), "", ""},
    };
    std::string expected = "SOPR:ok\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto linesBefore = logLineCount(server);
        ASSERT_TRUE(client.send(c.message));
        if (c.reply.empty()) {
            ASSERT_TRUE(heartbeatsFollow(client, 2));  // nothing may arrive
        } else {
            expected += c.reply;
            ASSERT_TRUE(receives(client, expected));
        }
        EXPECT_EQ(client.receivedWithoutHeartbeats(), expected);
        EXPECT_FALSE(client.closedByPeer());
        if (!c.logLine.empty()) {  // the reply goes out before the line is logged
            test::waitUntil([&] { return logLineCount(server) > linesBefore; }, 1s);
        }
        const auto lines = test::lines(server.logText());
        if (c.logLine.empty()) {
            EXPECT_EQ(lines.size(), linesBefore);
        } else {
            ASSERT_EQ(lines.size(), linesBefore + 1);
            EXPECT_EQ(lines.back().substr(20), c.logLine);
        }
    }
    EXPECT_EQ(server.starter().argvs(), (std::vector<Argv>{{"systemctl", "poweroff"}, {"systemctl", "reboot"}}));

    client.shutdownWrite();
    EXPECT_TRUE(client.waitClosed(3s));
    ASSERT_TRUE(server.waitForLog("[-] Device disconnected: 127.0.0.1\n", 2s));
    EXPECT_TRUE(server.server().clients.GetAll().empty());
}

TEST(ServerProtocol, VersionTextIsEscapedInTheSubscriptionLine) {
    InProcessServer server;
    const auto linesBefore = logLineCount(server);
    auto client = connectTo(server);
    ASSERT_TRUE(client.send("SOPR:1.0\r\n2025/01/31 09\x1b[2J:subscribe"));
    ASSERT_TRUE(receives(client, "SOPR:ok\n"));
    EXPECT_TRUE(server.waitForLog(R"([+] Device connected: 127.0.0.1 (app v1.0\r\n2025/01/31 09\x1b[2J))", 1s));
    EXPECT_EQ(logLineCount(server), linesBefore + 1);
}

// 127.0.0.2 is loopback too, but not the local host's address: refused, and nothing logged.
TEST(ServerProtocol, StopRequestFromAnotherAddressIsRefused) {
    InProcessServer server;
    const auto banner = server.logText();
    auto other = TestClient::connect(server.port(), test::fromAddress("127.0.0.2"));
    if (!other) {
        GTEST_SKIP() << "cannot connect from 127.0.0.2 on this machine: the refusal is not checked";
    }
    ASSERT_TRUE(other->send("SOPR:2.2.0:stop_server"));
    ASSERT_TRUE(other->waitClosed(3s));
    EXPECT_EQ(other->received(), "SOPR:error:unauthorized\n");
    // A request after it is logged; had the refusal logged anything, it would come before.
    auto check = connectTo(server);
    ASSERT_TRUE(check.send("SOPR:1.0:status"));
    ASSERT_TRUE(check.waitClosed(3s));
    ASSERT_TRUE(server.waitForLog("[STATUS] Check from 127.0.0.1\n", 3s));
    EXPECT_EQ(test::lines(server.logText()).size(), test::lines(banner).size() + 1) << server.logText();
    EXPECT_FALSE(server.server().stopSignal.raised());
}

TEST(ServerProtocol, StopRequestFromTheLocalHostOnEitherFamily) {
    InProcessServer server;
    // An IPv4 client reaches the dual-stack socket as ::ffff:127.0.0.1 and must still count as local.
    auto local = connectTo(server);
    ASSERT_TRUE(local.send("SOPR:2.2.0:stop_server"));
    ASSERT_TRUE(local.waitClosed(3s));
    EXPECT_EQ(local.received(), "SOPR:ok\n");
    ASSERT_TRUE(server.waitForLog("Stop requested via TCP\n", 3s));
    EXPECT_TRUE(server.server().stopSignal.raised());

    auto v6 = TestClient::connect(server.port(), test::toHost("::1"));
    if (!v6) {
        GTEST_SKIP() << "no IPv6 loopback on this machine: ::1 is not checked";
    }
    ASSERT_TRUE(v6->send("SOPR:2.2.0:stop_server"));
    ASSERT_TRUE(v6->waitClosed(3s));
    EXPECT_EQ(v6->received(), "SOPR:ok\n");
    EXPECT_TRUE(server.waitForLog("Stop requested via TCP\n", 3s, 2));
}

TEST(ServerHeartbeat, EverySubscriberGetsHeartbeatsAndEachLossIsLoggedOnce) {
    auto options = test::fastOptions();
    options.heartbeatPeriod = 100ms;
    InProcessServer server(options);
    auto first = connectTo(server);
    auto second = connectTo(server);  // same IP, its own record
    for (auto* client : {&first, &second}) {
        ASSERT_TRUE(client->send("SOPR:1.0:subscribe"));
    }
    for (auto* client : {&first, &second}) {
        ASSERT_TRUE(
            client->readUntil([&] { return test::countOccurrences(client->received(), "SOPR:heartbeat\n") >= 3; }, 3s));
        EXPECT_EQ(client->receivedWithoutHeartbeats(), "SOPR:ok\n");
    }
    EXPECT_EQ(server.server().clients.GetAll().size(), 2u);

    first.shutdownWrite();
    ASSERT_TRUE(server.waitForLog("[-] Device disconnected: 127.0.0.1", 2s));
    EXPECT_EQ(server.server().clients.GetAll().size(), 1u);
    const auto before = second.received().size();
    EXPECT_TRUE(second.readUntil("SOPR:heartbeat\n", 2s, before));

    // A reset connection may be noticed by the heartbeat or by the read loop first; it is logged once.
    second.abort();
    ASSERT_TRUE(server.waitForLog("[-] Device disconnected: 127.0.0.1", 2s, 2));
    EXPECT_TRUE(test::waitUntil([&] { return server.server().clients.GetAll().empty(); }, 2s));
    // Three more heartbeat passes, seen by a new subscriber, add no line for the two that went.
    auto witness = connectTo(server);
    ASSERT_TRUE(witness.send("SOPR:1.0:subscribe"));
    ASSERT_TRUE(
        witness.readUntil([&] { return test::countOccurrences(witness.received(), "SOPR:heartbeat\n") >= 3; }, 5s));
    EXPECT_EQ(test::countOccurrences(server.logText(), "[-] Device disconnected"), 2u);
}

TEST(ServerLifecycle, StopClosesListenerAndClientsWhoseLoopsThenUnregister) {
    InProcessServer server;
    auto first = connectTo(server);
    auto second = connectTo(server);
    for (auto* client : {&first, &second}) {
        ASSERT_TRUE(client->send("SOPR:1.0:subscribe"));
        ASSERT_TRUE(receives(*client, "SOPR:ok\n"));
    }
    ASSERT_TRUE(test::waitUntil([&] { return server.server().clients.GetAll().size() == 2; }, 2s));
    std::size_t recordsRightAfterStop = 0;
    server.runOnServerThread([&] {
        server.server().Stop();
        recordsRightAfterStop = server.server().clients.GetAll().size();
    });
    EXPECT_EQ(recordsRightAfterStop, 2u);
    EXPECT_TRUE(first.waitClosed(2s));
    EXPECT_TRUE(second.waitClosed(2s));
    EXPECT_TRUE(server.waitForLog("[-] Device disconnected: 127.0.0.1", 2s, 2));
    EXPECT_TRUE(server.server().clients.GetAll().empty());
    EXPECT_FALSE(TestClient::connect(server.port()).has_value());
}

// The wake check reads the system; however long that takes, the server serves meanwhile, and the line follows the
// start lines once it is there.
TEST(ServerLifecycle, TheWakeLineComesAfterTheStartLinesAndNeverHoldsUpServing) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto options = test::fastOptions();
    options.wakeLine = [released] {
        released.wait();
        return std::string("Wake-on-LAN: ready on eth0 (3C:52:82:5A:1F:07)");
    };
    InProcessServer server(options);
    auto client = connectTo(server);
    ASSERT_TRUE(client.send("SOPR:1.0:status"));
    ASSERT_TRUE(client.waitClosed(3s));
    EXPECT_EQ(client.received(), "SOPR:online\n");
    ASSERT_TRUE(server.waitForLog("[STATUS] Check from 127.0.0.1\n", 3s));
    EXPECT_EQ(server.logText().find("Wake-on-LAN"), std::string::npos);

    release.set_value();
    ASSERT_TRUE(server.waitForLog("Wake-on-LAN: ready on eth0 (3C:52:82:5A:1F:07)\n", 3s));
    const auto lines = test::logMessages(server.logText());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"Waiting for connections...", "[STATUS] Check from 127.0.0.1",
                                        "Wake-on-LAN: ready on eth0 (3C:52:82:5A:1F:07)"}));
}

TEST(ServerConnections, FirstMessageMustArriveInTime) {
    auto options = test::fastOptions();
    options.firstReadTimeout = 300ms;
    options.heartbeatPeriod = 100ms;
    InProcessServer server(options);

    const auto start = std::chrono::steady_clock::now();
    auto silent = connectTo(server);
    ASSERT_TRUE(silent.waitClosed(3s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_EQ(silent.received(), "");

    // A client that half-closes at once is closed without a reply, too.
    auto halfOpen = connectTo(server);
    halfOpen.shutdownWrite();
    ASSERT_TRUE(halfOpen.waitClosed(3s));
    EXPECT_EQ(halfOpen.received(), "");

    // After the first message the limit is gone: a subscriber may stay silent. Heartbeats well past the limit
    // show the connection still served.
    auto subscriber = connectTo(server);
    ASSERT_TRUE(subscriber.send("SOPR:1.0:subscribe"));
    const auto subscribed = std::chrono::steady_clock::now();
    ASSERT_TRUE(subscriber.readUntil(
        [&] {
            return std::chrono::steady_clock::now() - subscribed > 2 * options.firstReadTimeout &&
                   test::countOccurrences(subscriber.received(), "SOPR:heartbeat\n") >= 6;
        },
        10s));
    EXPECT_FALSE(subscriber.closedByPeer());
    EXPECT_EQ(subscriber.receivedWithoutHeartbeats(), "SOPR:ok\n");
    EXPECT_EQ(test::countOccurrences(server.logText(), "\n"), 4u);  // the banner and the subscription line
}

TEST(ServerConnections, ManyIdleConnectionsDoNotHoldUpOthers) {
    auto options = test::fastOptions();
    // Longer than the test runs: held up by the idle connections, the check would be answered only after their
    // limit ran out and they were closed. Answered while every one of them is still open, it was not held up.
    options.firstReadTimeout = 60s;
    InProcessServer server(options);
    std::vector<TestClient> idle;
    for (int i = 0; i < 500; ++i) {
        idle.push_back(connectTo(server));
    }
    auto client = connectTo(server);
    ASSERT_TRUE(client.send("SOPR:1.0:status"));
    ASSERT_TRUE(client.waitClosed(30s));
    EXPECT_EQ(client.received(), "SOPR:online\n");
    std::size_t closed = 0;
    for (auto& connection : idle) {
        connection.readFor(0ms);
        closed += connection.closedByPeer() ? 1 : 0;
    }
    EXPECT_EQ(closed, 0u);
}

// The server has one thread. A subscribed phone that sends without pause, and reads its replies so that no
// write ever has to wait, must still leave room for everyone else: a status check is answered while the flood
// goes on, not after it.
TEST(ServerConnections, APhoneThatNeverStopsSendingDoesNotHoldUpOthers) {
    InProcessServer server;
    asio::io_context io;
    asio::ip::tcp::socket flooder(io);
    flooder.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    const int fd = flooder.native_handle();
    const std::string subscribe = "SOPR:1.0:subscribe";
    ASSERT_EQ(::send(fd, subscribe.data(), subscribe.size(), MSG_NOSIGNAL), static_cast<ssize_t>(subscribe.size()));
    ASSERT_TRUE(server.waitForLog("[+] Device connected", 3s));

    std::atomic<bool> stop{false};
    std::atomic<bool> senderDone{false};
    std::thread reader([&] {
        std::array<char, 65536> buffer{};
        while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
    });
    std::thread sender([&] {
        std::string words;
        while (words.size() < 60000) {
            words += "SOPR:1.0:no_such_word\n";
        }
        // Bounded, so that a server that never gives way fails the test instead of hanging it.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!stop && std::chrono::steady_clock::now() < end &&
               ::send(fd, words.data(), words.size(), MSG_NOSIGNAL) > 0) {
        }
        senderDone = true;
    });
    ASSERT_TRUE(server.waitForLog("[?] Unknown command", 3s, 100));

    auto client = connectTo(server);
    ASSERT_TRUE(client.send("SOPR:1.0:status"));
    const bool answered = client.waitClosed(15s);
    const bool floodStillGoing = !senderDone;
    stop = true;
    sender.join();
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(client.received(), "SOPR:online\n");
    // Unknown words were still being handled after the check: it did not wait for the flood to end.
    const auto log = server.logText();
    const auto checked = log.find("[STATUS] Check from");
    ASSERT_NE(checked, std::string::npos);
    EXPECT_NE(log.find("[?] Unknown command", checked), std::string::npos);
    EXPECT_TRUE(floodStillGoing);
}

TEST(ServerConnections, FloodsAreCutAtOneReadAndTheServerCarriesOn) {
    InProcessServer server(quickHeartbeats());
    {
        auto flood = connectTo(server);
        ASSERT_TRUE(flood.send(std::string(64 * 1024, 'A')));
        ASSERT_TRUE(flood.waitClosed(3s));  // the reply, or a reset for the unread rest
    }
    ASSERT_TRUE(server.waitForLog("[?] Unknown command \"AAAA", 2s));
    const auto line = test::lines(server.logText()).back();
    EXPECT_LE(test::countOccurrences(line, "A"), kReadBufferSize);

    auto subscriber = connectTo(server);
    ASSERT_TRUE(subscriber.send("SOPR:1.0:subscribe"));
    ASSERT_TRUE(receives(subscriber, "SOPR:ok\n"));
    ASSERT_TRUE(subscriber.send(std::string(64 * 1024, '\xff')));
    ASSERT_TRUE(heartbeatsFollow(subscriber, 3));
    EXPECT_EQ(subscriber.receivedWithoutHeartbeats(), "SOPR:ok\n");
    EXPECT_FALSE(subscriber.closedByPeer());

    auto probe = connectTo(server);
    ASSERT_TRUE(probe.send("SOPR:1.0:status"));
    ASSERT_TRUE(probe.waitClosed(3s));
    EXPECT_EQ(probe.received(), "SOPR:online\n");
    EXPECT_TRUE(server.starter().calls().empty());
}

TEST(ServerConnections, AClientThatStopsReadingIsCutOffWithoutDelayingOthers) {
    auto options = test::fastOptions();
    // The time the staller's write is held before the cut: the reader's heartbeats and a status check below
    // need a few milliseconds of it, a server that waited on that write would serve neither before the cut.
    options.writeTimeout = 3s;
    options.heartbeatPeriod = 5ms;  // fills a non-reading client's buffers within a few seconds
    options.sendBufferBytes = 4096;
    InProcessServer server(options);
    const auto subscribed = [&] { return server.server().clients.GetAll(); };

    auto reader = connectTo(server);
    ASSERT_TRUE(reader.send("SOPR:1.0:subscribe"));
    ASSERT_TRUE(receives(reader, "SOPR:ok\n"));
    ASSERT_TRUE(test::waitUntil([&] { return subscribed().size() == 1; }, 2s));
    const auto readerConnection = subscribed()[0]->Conn;
    // Subscribes, then never reads again and never closes.
    auto staller = connectTo(server, test::withReceiveBuffer(1024));
    ASSERT_TRUE(staller.send("SOPR:1.0:subscribe"));
    ASSERT_TRUE(test::waitUntil([&] { return subscribed().size() == 2; }, 2s));
    ConnectionPtr stallerConnection;
    for (const auto& record : subscribed()) {
        if (record->Conn != readerConnection) {
            stallerConnection = record->Conn;
        }
    }

    // A heartbeat that has to queue behind the staller's last write shows that write is held: its buffers are
    // full. It stays queued, and the staller registered, until the cut.
    const auto stallerHeld = [&] {
        bool held = false;
        server.runOnServerThread([&] {
            held = stallerConnection->heartbeatQueued() && server.server().clients.Contains(*stallerConnection);
        });
        return held;
    };
    const auto heartbeats = [&] { return test::countOccurrences(reader.received(), "SOPR:heartbeat\n"); };
    ASSERT_TRUE(reader.readUntil(stallerHeld, 30s)) << heartbeats() << " heartbeats reached the reader";

    // While it is held, the reader's heartbeats keep coming and a new connection is answered ...
    const auto before = heartbeats();
    auto probe = connectTo(server);
    ASSERT_TRUE(probe.send("SOPR:1.0:status"));
    probe.waitClosed(10s);
    EXPECT_EQ(probe.received(), "SOPR:online\n");
    EXPECT_TRUE(reader.readUntil([&] { return heartbeats() >= before + 5; }, 10s));
    // ... all of it before the cut, not after it.
    EXPECT_TRUE(stallerHeld()) << "the staller was cut off before the others were served";

    ASSERT_TRUE(server.waitForLog("[-] Device disconnected: 127.0.0.1", 30s));
    EXPECT_TRUE(staller.waitClosed(30s));  // after what the buffers held, the close
    ASSERT_EQ(subscribed().size(), 1u);
    EXPECT_EQ(subscribed()[0]->Conn, readerConnection);
    EXPECT_TRUE(heartbeatsFollow(reader, 1));
    EXPECT_EQ(server.consoleText().find("Write error"), std::string::npos);  // heartbeats are not replies
}

TEST(ServerConnections, AFailedReplyIsReportedOnTheConsoleOnly) {
    InProcessServer server;
    auto client = connectTo(server);
    ASSERT_TRUE(client.send("SOPR:1.0:subscribe"));
    ASSERT_TRUE(receives(client, "SOPR:ok\n"));
    ASSERT_TRUE(test::waitUntil([&] { return server.server().clients.GetAll().size() == 1; }, 2s));
    const auto connection = server.server().clients.GetAll()[0]->Conn;
    // A reply to a connection that is gone: reported, and the caller carries on as if it had been sent.
    std::atomic<bool> carriedOn = false;
    server.runOnServerThread([&] {
        connection->close();
        asio::co_spawn(
            connection->executor(),
            [&, connection]() -> asio::awaitable<void> {
                co_await safeWrite(*connection, "SOPR:ok\n", server.server().logger);
                carriedOn = true;
            },
            asio::detached);
    });
    EXPECT_TRUE(server.waitForConsole("⚠️ Write error: Bad file descriptor\n", 2s)) << server.consoleText();
    EXPECT_TRUE(test::waitUntil([&] { return carriedOn.load(); }, 2s));
    EXPECT_EQ(server.logText().find("Write error"), std::string::npos);
}

// Replaces the file in one step, as the desktop does, so the server never reads it half written.
void replaceFile(const std::filesystem::path& path, const std::string& content) {
    const auto aside = path.string() + ".new";
    test::writeFile(aside, content);
    std::filesystem::rename(aside, path);
}

// A legacy power request from `from`: "ok" when it is carried out, nothing when it is refused.
std::string legacyRequest(InProcessServer& server, const std::string& from, const std::string& word) {
    auto client = connectTo(server, test::fromAddress(from));
    client.send(word);
    client.waitClosed(3s);
    return client.received();
}

TEST(ServerSecurity, ChangedSettingsInTheConfigFileApplyWithoutARestart) {
    InProcessServer server;
    // Subscribed while every phone may still switch the PC off.
    auto stranger = connectTo(server, test::fromAddress("127.0.0.2"));
    ASSERT_TRUE(stranger.send("SOPR:1.0:subscribe"));
    ASSERT_TRUE(receives(stranger, "SOPR:ok\n"));

    replaceFile(server.configPath(),
                R"({"requireTrusted":true,"trusted":[{"name":"Tablet","mac":"","ip":"127.0.0.3"}]})");
    ASSERT_TRUE(server.waitForLog(
        "🔒 Security settings changed: only trusted phones may switch this PC off (1 trusted), test mode off\n", 3s))
        << server.logText();
    // Read on this thread while the server's thread may be swapping them.
    EXPECT_TRUE(server.server().securityRules()->config.requireTrusted);

    // The subscriber is held to the new rule from its next message on, and so is a new connection.
    ASSERT_TRUE(stranger.send("SOPR:1.0:shutdown"));
    ASSERT_TRUE(stranger.waitClosed(3s));
    EXPECT_EQ(stranger.receivedWithoutHeartbeats(), "SOPR:ok\nSOPR:error:unauthorized\n");
    EXPECT_EQ(legacyRequest(server, "127.0.0.2", "Restart"), "");
    EXPECT_EQ(legacyRequest(server, "127.0.0.3", "Restart"), "ok");
    ASSERT_TRUE(server.starter().waitForCalls(1, 2s));
    EXPECT_EQ(server.starter().argvs(), (std::vector<Argv>{{"systemctl", "reboot"}}));
    EXPECT_EQ(test::countOccurrences(server.logText(), "[SECURITY] Blocked "), 2u);

    // And back: the switch off, test mode on.
    replaceFile(server.configPath(), R"({"requireTrusted":false,"testMode":true})");
    ASSERT_TRUE(
        server.waitForLog("🔓 Security settings changed: every phone may switch this PC off, test mode on\n", 3s));
    EXPECT_EQ(legacyRequest(server, "127.0.0.2", "Shutdown"), "ok");
    EXPECT_TRUE(server.waitForLog("[POWER] SHUTDOWN requested by 127.0.0.2 (legacy) (test mode: not run)\n", 2s));
    EXPECT_EQ(server.starter().calls().size(), 1u);
}

TEST(ServerSecurity, ABrokenOrMissingFileKeepsTheSettingsAndAPortChangeWaitsForARestart) {
    InProcessServer server;
    const std::string locked = R"({"requireTrusted":true,"trusted":[]})";
    replaceFile(server.configPath(), locked);
    ASSERT_TRUE(server.waitForLog("🔒 Security settings changed: only trusted phones", 3s));

    // Reported once, however often the file is looked at, and the rule stays.
    const std::string invalid = "⚠️ Invalid config file, keeping the security settings in force\n";
    replaceFile(server.configPath(), R"({"requireTrusted":fal)");
    ASSERT_TRUE(server.waitForLog(invalid, 3s));
    EXPECT_FALSE(server.waitForLog(invalid, 600ms, 2));
    EXPECT_EQ(legacyRequest(server, "127.0.0.2", "Shutdown"), "");

    const std::string unreadable = "⚠️ Cannot read the config file, keeping the security settings in force\n";
    std::filesystem::remove(server.configPath());
    ASSERT_TRUE(server.waitForLog(unreadable, 3s));
    EXPECT_FALSE(server.waitForLog(unreadable, 600ms, 2));
    EXPECT_EQ(legacyRequest(server, "127.0.0.2", "Shutdown"), "");

    // The same rules with another port: no change of rules to log, the port only noted, the old one still served.
    replaceFile(server.configPath(), R"({"port":18099,"requireTrusted":true,"trusted":[]})");
    ASSERT_TRUE(server.waitForLog("📋 Port 18099 in config takes effect at the next start; still listening on port " +
                                      std::to_string(server.port()) + "\n",
                                  3s))
        << server.logText();
    EXPECT_EQ(test::countOccurrences(server.logText(), "Security settings changed"), 1u);
    EXPECT_EQ(legacyRequest(server, "127.0.0.1", "checkServerStatus"), "online");
    EXPECT_TRUE(server.starter().calls().empty());
}

TEST(ServerPower, SleepRepliesFirstAndHoldsOnlyItsOwnConnection) {
    // Long enough that what must happen during the pause is seen during it even on a busy machine.
    constexpr auto kPause = 2s;
    InProcessServer server(test::fastOptions(), kPause);

    auto legacy = connectTo(server);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(legacy.send("Sleep"));
    ASSERT_TRUE(legacy.readUntil("ok", 5s));
    // "ok" came before the pause ended: the lock step has not been started, the connection is still open.
    EXPECT_LT(server.starter().calls().size(), 2u);
    EXPECT_FALSE(legacy.closedByPeer());
    ASSERT_TRUE(legacy.waitClosed(10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, kPause);  // closed after the sequence
    EXPECT_EQ(legacy.received(), "ok");
    EXPECT_TRUE(server.waitForLog("[SLEEP] SLEEP requested by 127.0.0.1 (legacy)\n", 1s));
    EXPECT_EQ(server.starter().argvs(), (std::vector<Argv>{{"systemctl", "suspend"}, {"loginctl", "lock-sessions"}}));

    auto sleeper = connectTo(server);
    auto other = connectTo(server);
    for (auto* client : {&sleeper, &other}) {
        ASSERT_TRUE(client->send("SOPR:1.0:subscribe"));
        ASSERT_TRUE(receives(*client, "SOPR:ok\n"));
    }
    ASSERT_TRUE(sleeper.send("SOPR:1.0:sleep"));
    ASSERT_TRUE(receives(sleeper, "SOPR:ok\nSOPR:ok\n"));
    ASSERT_TRUE(server.starter().waitForCalls(3, 5s));
    ASSERT_TRUE(other.send("SOPR:1.0:status"));
    ASSERT_TRUE(receives(other, "SOPR:ok\nSOPR:ok\n", 5s));
    // Answered while the sleeper's pause still ran: not held up by it.
    EXPECT_EQ(server.starter().calls().size(), 3u);
    EXPECT_TRUE(server.starter().waitForCalls(4, 10s));
    EXPECT_TRUE(server.waitForLog("[SLEEP] SLEEP requested by 127.0.0.1\n", 1s));
}

TEST(ServerPower, MissingProgramIsReportedAndTheServerCarriesOn) {
    InProcessServer server;
    server.starter().makeMissing("systemctl");
    auto client = connectTo(server);
    ASSERT_TRUE(client.send("SOPR:1.0:subscribe"));
    ASSERT_TRUE(receives(client, "SOPR:ok\n"));
    ASSERT_TRUE(client.send("SOPR:1.0:shutdown"));
    ASSERT_TRUE(receives(client, "SOPR:ok\nSOPR:ok\n"));
    EXPECT_TRUE(server.waitForLog("[POWER] SHUTDOWN requested by 127.0.0.1\n", 1s));
    EXPECT_TRUE(server.waitForConsole("❌ Command failed: start \"systemctl\": No such file or directory\n", 1s));
    EXPECT_EQ(server.logText().find("Command failed"), std::string::npos);
    ASSERT_TRUE(client.send("SOPR:1.0:status"));
    EXPECT_TRUE(receives(client, "SOPR:ok\nSOPR:ok\nSOPR:ok\n"));
}

// A trusted phone is known by its MAC where the neighbour table has one, whatever address it has now; where the
// table has none, the address on the list decides.
TEST(ServerSecurity, TrustByMacFollowsThePhoneAndNotItsOldAddress) {
    auto options = test::fastOptions();
    options.neighbours = [] {
        return std::vector<protocol::Neighbour>{{.ip = "127.0.0.3", .mac = "3C:52:82:5A:1F:07"},
                                                {.ip = "127.0.0.5", .mac = "AA:BB:CC:DD:EE:01"}};
    };
    // Pixel is listed with the address it had when it was trusted.
    InProcessServer server(options, 200ms,
                           R"({"port":0,"requireTrusted":true,"trusted":[)"
                           R"({"name":"Pixel","mac":"3C:52:82:5A:1F:07","ip":"127.0.0.5"},)"
                           R"({"name":"Tablet","mac":"AA:BB:CC:DD:EE:09","ip":"127.0.0.6"}]})");
    struct Case {
        const char* from;
        const char* reply;
        const char* why;
    };
    const Case cases[] = {
        // Refusals first: had one started anything, it would be on record before the two that may.
        {"127.0.0.5", "SOPR:ok\nSOPR:error:unauthorized\n", "another device at the trusted phone's old address"},
        {"127.0.0.7", "SOPR:ok\nSOPR:error:unauthorized\n", "no MAC and not listed"},
        {"127.0.0.3", "SOPR:ok\nSOPR:ok\n", "the trusted MAC at a new address"},
        {"127.0.0.6", "SOPR:ok\nSOPR:ok\n", "no MAC in the table: the listed address decides"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto phone = TestClient::connect(server.port(), test::fromAddress(c.from));
        if (!phone) {
            GTEST_SKIP() << "cannot connect from " << c.from << " on this machine";
        }
        ASSERT_TRUE(phone->send("SOPR:1.0:subscribe"));
        ASSERT_TRUE(receives(*phone, "SOPR:ok\n"));
        ASSERT_TRUE(phone->send("SOPR:1.0:restart"));
        ASSERT_TRUE(receives(*phone, c.reply));
    }
    ASSERT_TRUE(server.starter().waitForCalls(2, 3s));
    EXPECT_EQ(server.starter().argvs(), (std::vector<Argv>{{"systemctl", "reboot"}, {"systemctl", "reboot"}}));
    EXPECT_TRUE(server.waitForLog("[SECURITY] Blocked RESTART from 127.0.0.5 (not trusted)\n", 3s));
    EXPECT_TRUE(server.waitForLog("[SECURITY] Blocked RESTART from 127.0.0.7 (not trusted)\n", 3s));
}

TEST(ServerListen, FallsBackToIpv4OnlyWhenIpv6IsUnavailable) {
    // The codes as a listening socket reports them (Asio's category, not std::errc).
    const auto socketError = [](int code) { return std::error_code(code, asio::error::get_system_category()); };
    const std::pair<std::error_code, bool> cases[] = {
        {asio::error::address_family_not_supported, true},
        {socketError(EADDRNOTAVAIL), true},
        {socketError(EPROTONOSUPPORT), true},
        {asio::error::address_in_use, false},
        {asio::error::access_denied, false},
        {asio::error::no_descriptors, false},
    };
    for (const auto& [error, fallBack] : cases) {
        EXPECT_EQ(shouldFallBackToIpv4(error), fallBack) << error.message();
    }
}

}  // namespace
}  // namespace sopora::server
