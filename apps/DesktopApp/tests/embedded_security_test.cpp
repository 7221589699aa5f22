// The embedded server with the trusted-only switch and test mode of SecurityService, on real loopback sockets.
// A phone bound to 127.0.0.2 is not trusted, one bound to 127.0.0.3 is trusted by its address (loopback peers
// have no entry in the system's neighbour table, so no MAC; the tests of trust by MAC hand the server a table of
// their own). The power programs are the recording stubs of a program fence, and nothing else is on PATH.

#include "desktop_test_support.hpp"
#include "keystal/services/logger_service.hpp"
#include "phone.hpp"
#include "services/command_service.hpp"
#include "services/embedded_server_host.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "sopora/testing/program_fence.hpp"
#include "test_environment.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using keystal::testing::runTask;
using keystal::testing::waitUntil;
using sopora::testing::Phone;
using namespace std::chrono_literals;

namespace {

class ServerProbe : public sopora::EmbeddedServerHost {
public:
    using EmbeddedServerHost::EmbeddedServerHost;
    void shortenTimers() { _heartbeatInterval = 40ms; }
    void setNeighbours(sopora::protocol::NeighbourSource source) { _neighbours = std::move(source); }
};

class EmbeddedSecurity : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(fence.sound());
        server.setNeighbours([this] { return *neighbours; });
        QObject::connect(&server, &sopora::ServerHost::logStream,
                         [this](const sopora::LogEntryPtr& entry) { logs << entry->message(); });
        server.shortenTimers();
        server.setPort(0);
        ASSERT_TRUE(runTask(server.startServer()));
        port = server.listeningPort();
    }

    void TearDown() override { runTask(server.stopServer()); }

    QStringList record() const { return sopora::testing::recordedCalls(fence); }
    bool recorded(const QStringList& expected) {
        const bool done = waitUntil([&] { return record() == expected; }, 5s);
        EXPECT_EQ(record(), expected);
        return done;
    }

    sopora::testing::ProgramFence fence;
    QTemporaryDir root;
    keystal::testing::ScopedEnv programData{"PROGRAMDATA", root.filePath("programdata").toUtf8()};
    keystal::testing::ScopedEnv home{"HOME", root.filePath("home").toUtf8()};
    keystal::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", root.filePath("config").toUtf8()};
    keystal::testing::ScopedEnv path{"PATH", QByteArray::fromStdString(fence.path())};
    // The neighbour table the server reads; loopback peers have no entry unless a test adds one.
    std::shared_ptr<std::vector<sopora::protocol::Neighbour>> neighbours =
        std::make_shared<std::vector<sopora::protocol::Neighbour>>();
    keystal::LoggerService logger;
    keystal::testing::LogRecorder quiet{logger};
    keystal::testing::TempPreferenceStore prefs;
    sopora::SecurityService security{logger, *prefs};
    sopora::CommandService commands{logger};
    sopora::PowerGate gate{logger, commands, *prefs};
    ServerProbe server{logger, security, gate};
    quint16 port = 0;
    QStringList logs;
};

}  // namespace

TEST_F(EmbeddedSecurity, OnlyTrustedPhonesSwitchThePcOffAndChangesApplyAtOnce) {
    runTask(security.setRequireTrusted(true));
    runTask(security.trust({.name = "Tablet", .mac = "", .ip = "127.0.0.3"}));

    // Status checks and subscriptions stay open to every phone.
    Phone status(port, "127.0.0.2");
    ASSERT_TRUE(status.exchange("SOPR:1.0:status", "SOPR:online\n"));
    EXPECT_TRUE(status.waitClosed());
    Phone legacyStatus(port, "127.0.0.2");
    ASSERT_TRUE(legacyStatus.exchange("checkServerStatus", "online"));

    // Refused, and the connection stays open as after a malformed message; a legacy word just closes it.
    Phone stranger(port, "127.0.0.2");
    ASSERT_TRUE(stranger.exchange("SOPR:1.0:subscribe", "SOPR:ok\n"));
    ASSERT_TRUE(stranger.exchange("SOPR:1.0:shutdown", "SOPR:error:unauthorized\n"));
    EXPECT_FALSE(stranger.closed);
    Phone legacy(port, "127.0.0.2");
    ASSERT_TRUE(legacy.exchange("Shutdown", ""));
    EXPECT_TRUE(legacy.waitClosed());
    EXPECT_EQ(logs.count("[SECURITY] Blocked SHUTDOWN from 127.0.0.2 (not trusted)"), 2);

    // Trusted by its address, and the local host always.
    Phone tablet(port, "127.0.0.3");
    ASSERT_TRUE(tablet.exchange("SOPR:1.0:subscribe", "SOPR:ok\n"));
    ASSERT_TRUE(tablet.exchange("SOPR:1.0:shutdown", "SOPR:ok\n"));
    ASSERT_TRUE(recorded({"systemctl|poweroff"}));
    Phone local(port, "127.0.0.1");
    ASSERT_TRUE(local.exchange("Restart", "ok"));
    ASSERT_TRUE(recorded({"systemctl|poweroff", "systemctl|reboot"}));

    // Trusting the stranger takes effect on its open connection, with no restart.
    runTask(security.trust({.name = "", .mac = "", .ip = "127.0.0.2"}));
    ASSERT_TRUE(stranger.exchange("SOPR:1.0:shutdown", "SOPR:ok\n"));
    ASSERT_TRUE(recorded({"systemctl|poweroff", "systemctl|reboot", "systemctl|poweroff"}));

    // With the switch off nobody is asked.
    runTask(security.setRequireTrusted(false));
    Phone other(port, "127.0.0.4");
    ASSERT_TRUE(other.exchange("Restart", "ok"));
    ASSERT_TRUE(recorded({"systemctl|poweroff", "systemctl|reboot", "systemctl|poweroff", "systemctl|reboot"}));

    // Every phone was seen, by connection or subscription, with the version it subscribed with.
    QStringList seen;
    for (const sopora::SeenPhone& phone : security.seenPhones()) {
        seen << phone.ip + " " + phone.version.value_or("-") + " " + (phone.mac.isEmpty() ? "no-mac" : phone.mac);
    }
    EXPECT_EQ(seen, (QStringList{"127.0.0.2 1.0 no-mac", "127.0.0.3 1.0 no-mac", "127.0.0.1 - no-mac",
                                 "127.0.0.4 - no-mac"}));
}

TEST_F(EmbeddedSecurity, TestModeAnswersAsUsualAndRunsNothing) {
    runTask(security.setTestMode(true));
    Phone phone(port, "127.0.0.1");
    ASSERT_TRUE(phone.exchange("SOPR:1.0:subscribe", "SOPR:ok\n"));
    ASSERT_TRUE(phone.exchange("SOPR:1.0:shutdown", "SOPR:ok\n"));
    Phone legacy(port, "127.0.0.2");
    ASSERT_TRUE(legacy.exchange("Sleep", "ok"));
    EXPECT_TRUE(legacy.waitClosed());
    EXPECT_TRUE(logs.contains("[POWER] SHUTDOWN requested by 127.0.0.1 (test mode: not run)"));
    EXPECT_TRUE(logs.contains("[SLEEP] SLEEP requested by 127.0.0.2 (legacy) (test mode: not run)"));

    // Out of test mode the next request runs, and is the only thing that ever did.
    runTask(security.setTestMode(false));
    ASSERT_TRUE(phone.exchange("SOPR:1.0:restart", "SOPR:ok\n"));
    ASSERT_TRUE(recorded({"systemctl|reboot"}));
}

// A trusted phone is known by its MAC where the neighbour table has one, whatever address it has now; where the
// table has none, the address on the list decides.
TEST_F(EmbeddedSecurity, TrustByMacFollowsThePhoneAndNotItsOldAddress) {
    *neighbours = {{.ip = "127.0.0.3", .mac = "3C:52:82:5A:1F:07"}, {.ip = "127.0.0.5", .mac = "AA:BB:CC:DD:EE:01"}};
    runTask(security.setRequireTrusted(true));
    // Listed with the address it had when it was trusted.
    runTask(security.trust({.name = "Pixel", .mac = "3C:52:82:5A:1F:07", .ip = "127.0.0.5"}));
    runTask(security.trust({.name = "Tablet", .mac = "AA:BB:CC:DD:EE:09", .ip = "127.0.0.6"}));

    struct Case {
        const char* from;
        QByteArray reply;
        const char* why;
    };
    const Case cases[] = {
        // Refusals first: had one started anything, it would be on record before the two that may.
        {"127.0.0.5", "SOPR:error:unauthorized\n", "another device at the trusted phone's old address"},
        {"127.0.0.7", "SOPR:error:unauthorized\n", "no MAC and not listed"},
        {"127.0.0.3", "SOPR:ok\n", "the trusted MAC at a new address"},
        {"127.0.0.6", "SOPR:ok\n", "no MAC in the table: the listed address decides"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Phone phone(port, QString::fromLatin1(c.from));
        ASSERT_TRUE(phone.exchange("SOPR:1.0:subscribe", "SOPR:ok\n"));
        ASSERT_TRUE(phone.exchange("SOPR:1.0:restart", c.reply));
    }
    ASSERT_TRUE(recorded({"systemctl|reboot", "systemctl|reboot"}));
    EXPECT_EQ(logs.count("[SECURITY] Blocked RESTART from 127.0.0.5 (not trusted)"), 1);
    EXPECT_EQ(logs.count("[SECURITY] Blocked RESTART from 127.0.0.7 (not trusted)"), 1);
}
