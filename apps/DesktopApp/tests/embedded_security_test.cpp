// The embedded server with the trusted-only switch and test mode of SecurityService, on real loopback sockets.
// A phone bound to 127.0.0.2 is not trusted, one bound to 127.0.0.3 is trusted by its address (loopback peers
// have no neighbour entry, so no MAC). The power programs are recording stubs first on PATH.

#include "keystal/services/logger_service.hpp"
#include "services/command_service.hpp"
#include "services/embedded_server_host.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"

#include "test_environment.hpp"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using keystal::testing::runTask;
using keystal::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

class ServerProbe : public sopora::EmbeddedServerHost {
public:
    using EmbeddedServerHost::EmbeddedServerHost;
    void shortenTimers() { _heartbeatInterval = 40ms; }
};

// A phone at a loopback address of the test's choosing.
class Phone {
public:
    Phone(quint16 port, const QString& from) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // Sends and waits until the replies so far, heartbeats left out, are `expected`.
    bool exchange(const QByteArray& message, const QByteArray& expected) {
        if (!waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; })) {
            return false;
        }
        socket.write(message);
        socket.flush();
        const bool arrived = waitUntil([&] { return replies() == expected; }, 3s);
        EXPECT_EQ(replies(), expected);
        return arrived;
    }
    QByteArray replies() const { return QByteArray(received).replace("SOPR:heartbeat\n", ""); }
    bool waitClosed() {
        return waitUntil([this] { return closed; }, 3s);
    }

    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
};

class EmbeddedSecurity : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        installStubs();
        QObject::connect(&server, &sopora::ServerHost::logStream,
                         [this](const sopora::LogEntryPtr& entry) { logs << entry->message(); });
        server.shortenTimers();
        server.setPort(0);
        ASSERT_TRUE(runTask(server.startServer()));
        port = server.listeningPort();
    }

    void TearDown() override { runTask(server.stopServer()); }

    void installStubs() {
        const QString stubs = root.filePath("stubs");
        QDir().mkpath(stubs);
        for (const char* name : {"shutdown", "systemctl", "loginctl", "powershell", "powercfg"}) {
            QFile stub(stubs + "/" + name);
            ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
            stub.write("#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"" + root.filePath("record").toUtf8() + "\"\n");
            stub.close();
            stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    QStringList record() const {
        QFile file(root.filePath("record"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }
    bool recorded(const QStringList& expected) {
        const bool done = waitUntil([&] { return record() == expected; }, 5s);
        EXPECT_EQ(record(), expected);
        return done;
    }

    QTemporaryDir root;
    keystal::testing::ScopedEnv programData{"PROGRAMDATA", root.filePath("programdata").toUtf8()};
    keystal::testing::ScopedEnv home{"HOME", root.filePath("home").toUtf8()};
    keystal::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", root.filePath("config").toUtf8()};
    keystal::testing::ScopedEnv path{"PATH", root.filePath("stubs").toUtf8() + ":" + qgetenv("PATH")};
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
    ASSERT_TRUE(stranger.exchange("SOPR:1.0:shutdown", "SOPR:ok\nSOPR:error:unauthorized\n"));
    EXPECT_FALSE(stranger.closed);
    Phone legacy(port, "127.0.0.2");
    ASSERT_TRUE(legacy.exchange("Shutdown", ""));
    EXPECT_TRUE(legacy.waitClosed());
    EXPECT_EQ(logs.count("[SECURITY] Blocked SHUTDOWN from 127.0.0.2 (not trusted)"), 2);

    // Trusted by its address, and the local host always.
    Phone tablet(port, "127.0.0.3");
    ASSERT_TRUE(tablet.exchange("SOPR:1.0:subscribe", "SOPR:ok\n"));
    ASSERT_TRUE(tablet.exchange("SOPR:1.0:shutdown", "SOPR:ok\nSOPR:ok\n"));
    ASSERT_TRUE(recorded({"systemctl poweroff"}));
    Phone local(port, "127.0.0.1");
    ASSERT_TRUE(local.exchange("Restart", "ok"));
    ASSERT_TRUE(recorded({"systemctl poweroff", "systemctl reboot"}));

    // Trusting the stranger takes effect on its open connection, with no restart.
    runTask(security.trust({.name = "", .mac = "", .ip = "127.0.0.2"}));
    ASSERT_TRUE(stranger.exchange("SOPR:1.0:shutdown", "SOPR:ok\nSOPR:error:unauthorized\nSOPR:ok\n"));
    ASSERT_TRUE(recorded({"systemctl poweroff", "systemctl reboot", "systemctl poweroff"}));

    // With the switch off nobody is asked.
    runTask(security.setRequireTrusted(false));
    Phone other(port, "127.0.0.4");
    ASSERT_TRUE(other.exchange("Restart", "ok"));
    ASSERT_TRUE(recorded({"systemctl poweroff", "systemctl reboot", "systemctl poweroff", "systemctl reboot"}));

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
    ASSERT_TRUE(phone.exchange("SOPR:1.0:shutdown", "SOPR:ok\nSOPR:ok\n"));
    Phone legacy(port, "127.0.0.2");
    ASSERT_TRUE(legacy.exchange("Sleep", "ok"));
    EXPECT_TRUE(legacy.waitClosed());
    EXPECT_TRUE(logs.contains("[POWER] SHUTDOWN requested by 127.0.0.1 (test mode: not run)"));
    EXPECT_TRUE(logs.contains("[SLEEP] SLEEP requested by 127.0.0.2 (legacy) (test mode: not run)"));

    // Out of test mode the next request runs, and is the only thing that ever did.
    runTask(security.setTestMode(false));
    ASSERT_TRUE(phone.exchange("SOPR:1.0:restart", "SOPR:ok\nSOPR:ok\nSOPR:ok\n"));
    ASSERT_TRUE(recorded({"systemctl reboot"}));
}
