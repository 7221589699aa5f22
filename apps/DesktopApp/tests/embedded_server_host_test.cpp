// The embedded server on real loopback sockets: the phone protocol as the desktop answers it, the heartbeat,
// the automatic restart and the stop. Power requests reach a recording CommandService, never a real program.

#include "services/embedded_server_host.hpp"

#include "fake_countdown_clock.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "phone.hpp"
#include "services/command_service.hpp"
#include "services/power_gate.hpp"
#include "support/recording_commands.hpp"
#include "support/server_collaborators.hpp"
#include "test_environment.hpp"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>

using keystal::testing::runTask;
using keystal::testing::waitUntil;
using sopora::ServerStatus;
using namespace std::chrono_literals;

namespace {

using sopora::testing::Phone;
using sopora::testing::RecordingCommands;

// Drives the embedded server through real sockets and judges it by three records: the bytes each
// phone receives, the log and status lists filled from the server's signals, and the power actions
// noted in the recording commands. The fixture connects those signals before a test starts the
// server, so startup lines are captured too, and tests clear the lists when only later events
// matter. The probe subclass exposes the client and connection lists, the bounded write and the
// timer settings. Expected logs are mostly compared as whole lists, so one extra line fails a
// test.
class ServerProbe : public sopora::EmbeddedServerHost {
public:
    using EmbeddedServerHost::_safeWrite;
    using EmbeddedServerHost::clients;
    using EmbeddedServerHost::connections;
    using EmbeddedServerHost::EmbeddedServerHost;

    // With these values a heartbeat is due every 40 ms and a retry after 100 ms. The log text does
    // not follow the delay: tests still expect "in 2 seconds" while the retry comes after a tenth
    // of a second.
    void shortenTimers() {
        _heartbeatInterval = 40ms;
        _restartDelay = 100ms;
    }
};

// Member order matters here: the logger comes first because the others are built with it, and the
// commands precede the collaborators, whose power gate leads to them. Destruction runs the other
// way, so logs and statuses are gone before the server is.
class EmbeddedServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The connection has no context object, so it lasts as long as the server does, and the
        // lambda writes to this fixture's list.
        QObject::connect(&server, &sopora::ServerHost::logStream,
                         [this](const sopora::LogEntryPtr& entry) { logs << entry->message(); });
        QObject::connect(&server, &sopora::ServerHost::statusStream,
                         [this](ServerStatus status) { statuses.push_back(status); });
        server.shortenTimers();
    }

    // Stops the server while logs and statuses still exist, since the connected lambdas write to
    // both. It also runs after tests that have already stopped the server, which is fine because a
    // second stop does nothing.
    void TearDown() override { runTask(server.stopServer()); }

    // Port 0 lets the system pick a free port, so tests do not collide with each other or with a
    // running program; the port really bound is returned. The check is an EXPECT because ASSERT
    // needs a void function, so a failed start is reported but the test goes on.
    quint16 start() {
        server.setPort(0);
        EXPECT_TRUE(runTask(server.startServer()));
        return server.listeningPort();
    }

    // Counts entries equal to the complete line, not entries that contain it.
    qsizetype countLogs(const QString& line) const { return logs.count(line); }

    keystal::LoggerService logger;
    // Holds what is written to the logger, apart from logs, which holds what the server sends on
    // its log stream. The listen address test finds its warning here.
    keystal::testing::LogRecorder quiet{logger};
    RecordingCommands commands{logger};
    sopora::testing::ServerCollaborators collaborators{logger, commands};
    ServerProbe server{logger, collaborators.security, collaborators.powerGate};
    QStringList logs;
    std::vector<ServerStatus> statuses;
};

// Both phones connected, the first one subscribed: a phone that gets heartbeats beside one that does not.
void subscribeBeside(Phone& subscriber, Phone& other) {
    // A failed ASSERT leaves only this helper, not the test that called it, which is why callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(subscriber.connected());
    ASSERT_TRUE(other.connected());
    subscriber.send("SOPR:1.0:subscribe");
    // Waiting for the answer makes sure the server has handled the subscription before the test
    // goes on.
    ASSERT_TRUE(subscriber.expect("SOPR:ok\n"));
}

}  // namespace

TEST_F(EmbeddedServer, StartsOnAllIpv4AddressesOnlyAndRefusesASecondStart) {
    // What the product does; every other test runs with the loopback switch the test programs set.
    keystal::testing::ScopedEnv everyAddress("SOPORA_LISTEN_ADDRESS", std::nullopt);
    const quint16 port = start();
    ASSERT_NE(port, 0);
    EXPECT_EQ(server.status(), ServerStatus::running);
    EXPECT_EQ(statuses, (std::vector{ServerStatus::starting, ServerStatus::running}));
    // The first line names the configured port, 0, and the third the port actually bound.
    EXPECT_EQ(logs, (QStringList{"Starting server on port 0...", "=== Sopora Server ===",
                                 QStringLiteral("Listening on port %1").arg(port), "Waiting for connections..."}));

    EXPECT_FALSE(runTask(server.startServer()));
    EXPECT_EQ(logs.last(), "Server is already running");

    // No IPv6 listener: a client on ::1 never gets through.
    Phone v6(port, QHostAddress::LocalHostIPv6);
    // A refused connection attempt ends in the unconnected state, so this waits for the refusal
    // instead of sleeping.
    EXPECT_TRUE(waitUntil([&] { return v6.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(server.connections().isEmpty());
    Phone v4(port);
    EXPECT_TRUE(v4.connected());
    Phone otherLoopback(port, QHostAddress(QStringLiteral("127.0.0.2")));
    EXPECT_TRUE(otherLoopback.connected()) << "every IPv4 address";
}

TEST_F(EmbeddedServer, TheListenAddressSwitchKeepsItToOneLoopbackAddress) {
    struct Case {
        const char* value;
        const char* reachable;
        const char* unreachable;
        bool noted;
    };
    for (const Case& c :
         {Case{"127.0.0.1", "127.0.0.1", "127.0.0.2", false}, Case{"192.168.1.7", "127.0.0.1", "127.0.0.2", true}}) {
        SCOPED_TRACE(c.value);
        // Must be set before start(). The server object already exists by now, so the variable
        // cannot be something it reads only on construction.
        keystal::testing::ScopedEnv only("SOPORA_LISTEN_ADDRESS", QByteArray(c.value));
        quiet.clear();
        const quint16 port = start();
        Phone reached(port, QHostAddress(QString::fromLatin1(c.reachable)));
        EXPECT_TRUE(reached.connected());
        Phone refused(port, QHostAddress(QString::fromLatin1(c.unreachable)));
        EXPECT_TRUE(refused.waitClosed()) << "nothing listens on " << c.unreachable;
        EXPECT_FALSE(refused.socket.state() == QAbstractSocket::ConnectedState);
        EXPECT_EQ(quiet.startingWith("⚠️ SOPORA_LISTEN_ADDRESS").size(), c.noted ? 1u : 0u);
        // Without this stop the next round's start would be refused as already running.
        runTask(server.stopServer());
    }
}

TEST_F(EmbeddedServer, AnswersEachKindOfFirstMessage) {
    const quint16 port = start();
    const struct {
        const char* message;
        const char* reply;
        bool closes;
        const char* logLine;  // nullptr: none
        const char* action;   // nullptr: no power action
    } cases[] = {
        {"SOPR:1.0:status\n", "SOPR:online\n", true, "[STATUS] Check from 127.0.0.1", nullptr},
        {" \t SOPR::status", "SOPR:online\n", true, "[STATUS] Check from 127.0.0.1", nullptr},
        {"SOPR:1.0:status:extra:fields", "SOPR:online\n", true, "[STATUS] Check from 127.0.0.1", nullptr},
        {"SOPR:1.0:shutdown", "SOPR:error:must_subscribe_first\n", true, nullptr, nullptr},
        {"SOPR:2.2.0:stop_server", "SOPR:error:must_subscribe_first\n", true, nullptr, nullptr},
        {"sopr:1.0:status", "error:unknown_command", true, "[?] Unknown command \"sopr:1.0:status\" from 127.0.0.1",
         nullptr},
        {"checkServerStatus\r\n", "online", true, nullptr, nullptr},
        {"Shutdown", "ok", true, "[POWER] SHUTDOWN requested by 127.0.0.1 (legacy)", "shutdown"},
        {"Restart\n", "ok", true, "[RESTART] RESTART requested by 127.0.0.1 (legacy)", "restart"},
        {"Sleep", "ok", true, "[SLEEP] SLEEP requested by 127.0.0.1 (legacy)", "sleep"},
        // Two requests in one chunk are one message with an unknown word: nothing is carried out.
        {"Shutdown\nShutdown", "error:unknown_command", true,
         "[?] Unknown command \"Shutdown\\nShutdown\" from 127.0.0.1", nullptr},
    };
    // Each case needs its own connection because every one of these messages ends it. The rows
    // also fix the parsing: " \t SOPR::status" passes with leading blanks and an empty version,
    // while lowercase "sopr:" is no protocol prefix, so it counts as a legacy word and its reply
    // has neither prefix nor newline.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        logs.clear();
        commands.calls.clear();
        Phone phone(port);
        ASSERT_TRUE(phone.connected());
        phone.send(c.message);
        ASSERT_TRUE(phone.expect(c.reply));
        EXPECT_EQ(phone.waitClosed(), c.closes);
        // Compared as a whole list, so a nullptr row demands silence. As the list was cleared
        // before the phone connected, this also shows that a bare connection writes no line.
        EXPECT_EQ(logs, c.logLine ? QStringList{c.logLine} : QStringList{});
        EXPECT_EQ(commands.calls, c.action ? QStringList{c.action} : QStringList{});
        // The expected reply has been taken out of the buffer by now, so anything left would be a
        // second answer.
        EXPECT_TRUE(phone.received.isEmpty()) << phone.received.toStdString();
    }
}

TEST_F(EmbeddedServer, EmptyMessagesAndFormatErrorsKeepTheConnectionOpen) {
    Phone phone(start());
    ASSERT_TRUE(phone.connected());

    // Only two fields, so the version is missing. An empty version, as in "SOPR::status", would
    // have been accepted.
    phone.send("SOPR:status");
    ASSERT_TRUE(phone.expect("SOPR:error:invalid_format\n"));
    phone.send(" \r\n\t");
    // Unlike the standalone server, neither closes; the next message is read as a first message again.
    EXPECT_FALSE(phone.waitClosed(300ms));
    phone.send("SOPR:1.0:status");
    ASSERT_TRUE(phone.expect("SOPR:online\n"));
    EXPECT_TRUE(phone.waitClosed());
}

TEST_F(EmbeddedServer, EveryMessageOfASubscribedConnectionPassesTheFullDispatch) {
    Phone phone(start());
    ASSERT_TRUE(phone.connected());
    logs.clear();

    ASSERT_TRUE(phone.exchange("SOPR:1.4.2:subscribe\n", "SOPR:ok\n"));
    ASSERT_EQ(server.clients().size(), 1u);
    EXPECT_EQ(server.clients()[0].ip, "127.0.0.1");
    // The same request as a first message gets must_subscribe_first; the subscription on this
    // connection is what lets it through.
    ASSERT_TRUE(phone.exchange("SOPR:1.4.2:shutdown", "SOPR:ok\n"));
    // Once subscribed, stop_server is answered as an unknown command: a phone cannot stop the
    // embedded server with it.
    ASSERT_TRUE(phone.exchange("SOPR:1.4.2:stop_server", "SOPR:error:unknown_command\n"));
    ASSERT_TRUE(phone.exchange("SOPR:x", "SOPR:error:invalid_format\n"));
    // A repeated subscription replaces the record and is logged again.
    ASSERT_TRUE(phone.exchange("SOPR:1.5:subscribe", "SOPR:ok\n"));
    // Still one record after two subscriptions, because a connection has at most one. Both are
    // logged, but the expected log below has a single disconnect line.
    EXPECT_EQ(server.clients().size(), 1u);
    // "status" answers as on a fresh connection and closes it.
    ASSERT_TRUE(phone.exchange("SOPR:1.5:status", "SOPR:online\n"));
    ASSERT_TRUE(phone.waitClosed());
    // The phone can see the close before the server has dropped its record and logged the
    // disconnect, so the log is compared only after this wait.
    ASSERT_TRUE(waitUntil([&] { return server.clients().empty(); }));

    EXPECT_EQ(commands.calls, QStringList{"shutdown"});
    EXPECT_EQ(
        logs,
        (QStringList{"[+] Device connected: 127.0.0.1 (app v1.4.2)", "[POWER] SHUTDOWN requested by 127.0.0.1",
                     "[?] Unknown command \"stop_server\" from 127.0.0.1", "[+] Device connected: 127.0.0.1 (app v1.5)",
                     "[STATUS] Check from 127.0.0.1", "[-] Device disconnected: 127.0.0.1"}));
}

TEST_F(EmbeddedServer, ALegacyWordAfterSubscribingIsServedAndClosesTheConnection) {
    Phone phone(start());
    ASSERT_TRUE(phone.connected());
    ASSERT_TRUE(phone.exchange("SOPR:1.0:subscribe", "SOPR:ok\n"));
    logs.clear();

    // The legacy form keeps its bare "ok", without prefix or newline, even on a subscribed
    // connection. The disconnect line expected below comes from the subscription; an unsubscribed
    // phone sending the same word leaves only the request line.
    ASSERT_TRUE(phone.exchange("Sleep", "ok"));
    ASSERT_TRUE(phone.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return server.clients().empty(); }));
    EXPECT_EQ(commands.calls, QStringList{"sleep"});
    EXPECT_EQ(logs,
              (QStringList{"[SLEEP] SLEEP requested by 127.0.0.1 (legacy)", "[-] Device disconnected: 127.0.0.1"}));
}

TEST_F(EmbeddedServer, ClientTextReachesTheLogEscapedOnOneLine) {
    Phone phone(start());
    ASSERT_TRUE(phone.connected());
    logs.clear();
    // The version field runs up to the next colon, so it takes in the newline and the text after
    // it. Written raw, it would start a second log line that looks like one of the server's own.
    ASSERT_TRUE(phone.exchange(QByteArray("SOPR:9\n[+] Device connected 6.6.6.6:subscribe"), "SOPR:ok\n"));
    // The escape byte and the byte 0xff, which is not valid UTF-8, must show up as visible hex
    // text and not reach a terminal raw.
    ASSERT_TRUE(phone.exchange(QByteArray("SOPR:1:pwn\x1b[2J\xff"), "SOPR:error:unknown_command\n"));
    EXPECT_EQ(logs, (QStringList{"[+] Device connected: 127.0.0.1 (app v9\\n[+] Device connected 6.6.6.6)",
                                 "[?] Unknown command \"pwn\\x1b[2J\\xff\" from 127.0.0.1"}));
}

TEST_F(EmbeddedServer, AFloodIsTakenInBoundedPiecesWithShortLogLines) {
    const quint16 port = start();
    Phone phone(port);
    ASSERT_TRUE(phone.connected());
    logs.clear();

    // Far more than one read may hold. The first piece is an unknown legacy word, answered and closed; however
    // the kernel splits the rest, that piece holds at most one read's worth and its log line shows only a bit.
    phone.send(QByteArray(1024 * 1024, 'x'));
    // Waits for the log line and not for the reply: closing a socket with unread input can reset
    // the connection, and the reply may be lost with it.
    ASSERT_TRUE(waitUntil([&] { return !logs.isEmpty(); }));
    // The line shows exactly 256 characters of the message, then its full size in bytes. The
    // captured size is what the check against kMaxMessageBytes uses.
    const QRegularExpression shape(
        QStringLiteral(R"re(^\[\?\] Unknown command "x{256}\.\.\. \((\d+) bytes\)" from 127\.0\.0\.1$)re"));
    const QRegularExpressionMatch match = shape.match(logs.first());
    ASSERT_TRUE(match.hasMatch()) << logs.first().left(400).toStdString();
    EXPECT_LE(match.captured(1).toLongLong(), sopora::EmbeddedServerHost::kMaxMessageBytes);
    EXPECT_TRUE(phone.waitClosed());

    // Everyone else is still served.
    Phone check(port);
    ASSERT_TRUE(check.connected());
    check.send("SOPR:1.0:status");
    EXPECT_TRUE(check.expect("SOPR:online\n"));
}

TEST_F(EmbeddedServer, SubscribersGetHeartbeatsAndAVanishedOneIsRemovedOnce) {
    const quint16 port = start();
    Phone subscriber(port);
    Phone idle(port);
    ASSERT_NO_FATAL_FAILURE(subscribeBeside(subscriber, idle));
    ASSERT_TRUE(subscriber.expect("SOPR:heartbeat\n"));
    // A second heartbeat shows that the timer repeats. It also gives the idle phone time to
    // receive one wrongly before its buffer is checked.
    ASSERT_TRUE(subscriber.expect("SOPR:heartbeat\n"));
    EXPECT_TRUE(idle.received.isEmpty()) << "only subscribed connections get heartbeats";

    subscriber.socket.abort();
    ASSERT_TRUE(waitUntil([&] { return countLogs("[-] Device disconnected: 127.0.0.1") > 0; }));
    // Several heartbeat periods later, as a new subscriber sees them, the line is still there once, whichever path
    // noticed first.
    const auto ticks = logs.size();
    Phone witness(port);
    witness.send("SOPR:1.0:subscribe");
    ASSERT_TRUE(witness.expect("SOPR:ok\n"));
    // Three heartbeats on the new connection prove that the timer has ticked three times since the
    // removal, without guessing a sleep. A tick that reported the vanished phone again would show
    // in the logs checked next.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(witness.expect("SOPR:heartbeat\n"));
    }
    EXPECT_EQ(countLogs("[-] Device disconnected: 127.0.0.1"), 1);
    EXPECT_EQ(logs.mid(ticks), QStringList{"[+] Device connected: 127.0.0.1 (app v1.0)"});
    EXPECT_EQ(server.clients().size(), 1u) << "the witness alone";
    EXPECT_FALSE(idle.closed);
}

TEST_F(EmbeddedServer, ASubscriberThatStopsReadingIsDroppedInsteadOfQueuingWithoutBound) {
    Phone phone(start());
    // Holds at most this much unread, so the kernel buffers fill and the server's queue has to grow.
    phone.socket.setReadBufferSize(1024);
    // Removes the phone's own reader, so nothing drains its buffer. Once 1024 bytes are waiting,
    // Qt stops reading from the kernel and the backlog grows towards the server.
    QObject::disconnect(&phone.socket, &QTcpSocket::readyRead, nullptr, nullptr);
    ASSERT_TRUE(phone.connected());
    phone.send("SOPR:1.0:subscribe");
    // With the reader disconnected the phone can no longer wait for its "SOPR:ok", so the server's
    // client list shows when the subscription is in place.
    ASSERT_TRUE(waitUntil([&] { return server.clients().size() == 1; }));
    QTcpSocket* serverSide = server.clients()[0].socket;

    const std::string block(16 * 1024, 'x');
    // Writes 16 KB blocks until one is refused. The kernel takes the first ones, then the server's
    // own queue grows up to its limit. The long timeout allows for large kernel buffers.
    ASSERT_TRUE(waitUntil([&] { return !server._safeWrite(serverSide, block); }, 20s))
        << "the kernel buffers never filled";
    // The refused block was not queued, so the backlog stays within the limit even after the
    // refusal.
    EXPECT_LE(serverSide->bytesToWrite(), sopora::EmbeddedServerHost::kMaxPendingBytes);

    // The next heartbeat finds it stalled: one disconnect line, and the connection is cut, not left to flush.
    ASSERT_TRUE(waitUntil([&] { return server.clients().empty(); }));
    EXPECT_EQ(countLogs("[-] Device disconnected: 127.0.0.1"), 1);
    // Clients holds subscriptions and connections holds sockets, so each has to become empty by
    // itself.
    EXPECT_TRUE(waitUntil([&] { return server.connections().isEmpty(); }));
}

TEST_F(EmbeddedServer, AConnectionThatSendsNothingIsNeverTimedOut) {
    Phone phone(start());
    ASSERT_TRUE(phone.connected());
    // The standalone server gives a first message 5 seconds; the embedded one waits for ever.
    EXPECT_FALSE(phone.waitClosed(5500ms));
    // The connection is not merely open after the wait: its first message is still read and
    // answered.
    EXPECT_TRUE(phone.exchange("SOPR:1.0:status", "SOPR:online\n"));
}

TEST_F(EmbeddedServer, StopClosesEveryConnectionWithoutDisconnectLinesAndStopTwiceDoesNothing) {
    const quint16 port = start();
    Phone subscriber(port);
    Phone fresh(port);
    ASSERT_NO_FATAL_FAILURE(subscribeBeside(subscriber, fresh));
    // A phone counts as connected once the kernel has completed the handshake, which can be before
    // the server accepts it. Stopping earlier could miss the second connection.
    ASSERT_TRUE(waitUntil([&] { return server.connections().size() == 2; }));
    logs.clear();
    statuses.clear();

    runTask(server.stopServer());
    EXPECT_EQ(server.status(), ServerStatus::stopped);
    EXPECT_EQ(statuses, (std::vector{ServerStatus::stopping, ServerStatus::stopped}));
    EXPECT_EQ(logs, (QStringList{"Stopping server...", "Server stopped"}));
    // Also the connection that never subscribed: a later "Shutdown" on it must not reach a stopped server.
    EXPECT_TRUE(subscriber.waitClosed());
    EXPECT_TRUE(fresh.waitClosed());
    // The listener has to be gone as well as the existing connections, so a new attempt ends
    // unconnected.
    Phone late(port);
    EXPECT_TRUE(waitUntil([&] { return late.socket.state() == QAbstractSocket::UnconnectedState; }));

    logs.clear();
    statuses.clear();
    runTask(server.stopServer());
    EXPECT_TRUE(logs.isEmpty());
    EXPECT_TRUE(statuses.empty());
}

// Out of descriptors, accepting fails. The server says so, keeps running, and serves the phones that waited once
// descriptors come free again.
TEST_F(EmbeddedServer, KeepsServingAfterAcceptFailsForWantOfDescriptors) {
    const quint16 port = start();
    // Plain sockets, made before the limit drops: connecting needs no new descriptor, accepting does.
    std::vector<int> phones;
    for (int i = 0; i < 3; ++i) {
        phones.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(phones.back(), 0);
    }
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // dup returns the lowest free descriptor, which is noted and given back. If it were 40, a
    // limit of 40 would allow only 0 to 39, all of them in use.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    // The next descriptor would be the lowest free one; with the limit there, no new one can be made.
    rlimit exhausted = original;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise it again
    // without privileges.
    exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool allConnected = true;
    for (const int phone : phones) {
        // The results are collected and asserted later, since an ASSERT failing here would leave
        // the test program with the lowered limit. The connects succeed without an accept because
        // the kernel completes them in the listener's backlog.
        allConnected = allConnected && ::connect(phone, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    const bool failed = waitUntil([&] { return !logs.filter(QRegularExpression("^Server error: .+")).isEmpty(); });
    // Restored before anything else is asserted, so a failure below cannot starve later tests of
    // descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_TRUE(allConnected);
    ASSERT_TRUE(failed) << logs.join('\n').toStdString();
    EXPECT_TRUE(logs.contains("🔄 Auto-restarting server in 2 seconds..."));
    // Despite the restart message the status never becomes error here: the listener is kept and
    // only accepting is retried.
    EXPECT_EQ(server.status(), ServerStatus::running);

    // The retry resumes accepting: every phone that waited is answered.
    for (const int phone : phones) {
        const std::string status = "SOPR:1.0:status";
        ASSERT_EQ(::send(phone, status.data(), status.size(), MSG_NOSIGNAL), static_cast<ssize_t>(status.size()));
        std::string reply;
        // Polls with no timeout and reads without blocking, because the server runs on this same
        // thread and could not answer while the test sat in recv. The reply may come in pieces, so
        // it is appended until complete.
        ASSERT_TRUE(waitUntil([&] {
            pollfd ready{phone, POLLIN, 0};
            std::array<char, 64> buffer{};
            if (::poll(&ready, 1, 0) == 1) {
                const auto got = ::recv(phone, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got > 0) {
                    reply.append(buffer.data(), static_cast<std::size_t>(got));
                }
            }
            return reply == "SOPR:online\n";
        })) << reply;
        ::close(phone);
    }
    EXPECT_EQ(server.status(), ServerStatus::running);
}

TEST_F(EmbeddedServer, ATakenPortIsRetriedUntilItFreesUpAndNotAfterStop) {
    QTcpServer holder;
    // Holding a port the system chose guarantees that the server's attempt on it fails.
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = holder.serverPort();
    server.setPort(port);
    const QString starting = QStringLiteral("Starting server on port %1...").arg(port);

    EXPECT_FALSE(runTask(server.startServer()));
    EXPECT_EQ(server.status(), ServerStatus::error);
    ASSERT_GE(logs.size(), 3);
    EXPECT_EQ(logs[0], starting);
    EXPECT_TRUE(logs[1].startsWith("Failed to start server: ")) << logs[1].toStdString();
    EXPECT_GT(logs[1].size(), QStringLiteral("Failed to start server: ").size()) << "the system's reason follows";
    EXPECT_EQ(logs[2], "🔄 Auto-restarting server in 2 seconds...");

    // Three starting lines are the first attempt and two retries, which shows that a failed retry
    // schedules the next one.
    ASSERT_TRUE(waitUntil([&] { return logs.count(starting) >= 3; }));
    holder.close();
    ASSERT_TRUE(waitUntil([&] { return server.status() == ServerStatus::running; }));
    EXPECT_EQ(server.listeningPort(), port);

    // Once more on a taken port, then stopped: the pending retry never runs and the status stays error.
    runTask(server.stopServer());
    // The holder can take the port back only because the server was stopped just before.
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, port));
    EXPECT_FALSE(runTask(server.startServer()));
    runTask(server.stopServer());
    const auto attempts = logs.count(starting);
    // A timer started now for twice the retry delay fires after the cancelled retry would have.
    bool retryWouldHaveRun = false;
    // The cancelled retry was due 100 ms after the failed start. This timer begins later and runs
    // 200 ms, so when it fires the retry's moment has certainly passed.
    QTimer::singleShot(2 * 100ms, [&] { retryWouldHaveRun = true; });
    ASSERT_TRUE(waitUntil([&] { return retryWouldHaveRun; }));
    EXPECT_EQ(logs.count(starting), attempts);
    // Stopping after a failed start cancels the retry but does not turn the status into stopped.
    EXPECT_EQ(server.status(), ServerStatus::error);
}

TEST_F(EmbeddedServer, DisposeClosesClientsAndListenerThenPublishesNothing) {
    const quint16 port = start();
    Phone phone(port);
    ASSERT_TRUE(phone.connected());
    phone.send("SOPR:1.0:subscribe");
    ASSERT_TRUE(phone.expect("SOPR:ok\n"));

    runTask(server.dispose());
    EXPECT_TRUE(phone.waitClosed());
    logs.clear();
    statuses.clear();
    server.setPort(0);
    // Starting still succeeds after dispose, yet neither stream delivers anything. TearDown then
    // closes this listener.
    EXPECT_TRUE(runTask(server.startServer()));
    EXPECT_TRUE(logs.isEmpty());
    EXPECT_TRUE(statuses.empty());
}

TEST_F(EmbeddedServer, WithAGracePeriodThePhoneIsAnsweredAtOnceAndTheActionWaitsForTheCountdown) {
    keystal::testing::TempPreferenceStore prefs;
    auto clock = std::make_shared<sopora::testing::FakeCountdownClock::State>();
    // The gate takes ownership of its clock, so the test keeps the shared state and moves time
    // through that.
    sopora::PowerGate gate(logger, commands, *prefs, std::make_unique<sopora::testing::FakeCountdownClock>(clock));
    gate.setGracePeriodSeconds(10);
    // The fixture's server is tied to the collaborators' gate, so this one is built around the
    // local gate. It is declared after the gate and therefore destroyed before it.
    ServerProbe gated(logger, collaborators.security, gate);
    QStringList gatedLogs;
    QObject::connect(&gated, &sopora::ServerHost::logStream,
                     [&](const sopora::LogEntryPtr& entry) { gatedLogs << entry->message(); });
    gated.setPort(0);
    ASSERT_TRUE(runTask(gated.startServer()));
    gatedLogs.clear();

    Phone phone(gated.listeningPort());
    ASSERT_TRUE(phone.connected());
    phone.send("Restart");
    ASSERT_TRUE(phone.expect("ok"));
    ASSERT_TRUE(phone.waitClosed());
    // The phone already has its "ok" and is disconnected while the restart is only pending: the
    // answer confirms the request, not that it was carried out.
    EXPECT_TRUE(commands.calls.isEmpty());
    EXPECT_EQ(gate.pendingAction(), sopora::protocol::PowerAction::restart);
    gate.cancel();
    // 20 s is well past the 10 s grace period, so a countdown that survived the cancel would have
    // run the restart by now.
    sopora::testing::FakeCountdownClock::advance(*clock, 20s);
    EXPECT_TRUE(commands.calls.isEmpty());
    // The countdown and cancel messages come from the gate but arrive on the server's log stream,
    // after the line for the request itself.
    EXPECT_EQ(gatedLogs, (QStringList{"[RESTART] RESTART requested by 127.0.0.1 (legacy)",
                                      "[POWER] RESTART on this PC in 10 s unless cancelled",
                                      "[POWER] RESTART cancelled on this PC"}));
    runTask(gated.stopServer());
}
