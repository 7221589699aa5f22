// NetworkManager's word on waking on LAN, over a real D-Bus: a private dbus-daemon of this test's own, with a mock
// NetworkManager (python-dbusmock, the template in support/network_manager_wake_mock.py) on it, reached through
// DBUS_SYSTEM_BUS_ADDRESS as the app reaches the system bus. The machine's buses are never touched.

#include "platform/linux/network_manager_wake.hpp"

#include "platform/linux/linux_wake_system.hpp"
#include "test_environment.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using keystal::testing::runTask;
using keystal::testing::ScopedEnv;
using keystal::testing::waitUntil;
using sopora::platform::LinuxWakeSystem;
using sopora::platform::NetworkManagerWake;
using sopora::platform::WakeFixResult;
namespace wake = sopora::wake;
using namespace std::chrono_literals;

namespace {

// The checks read the mock's own properties at these two fixed paths, so the template has to
// export its device and its profile exactly there. SoporaReapplied sits on the device,
// SoporaUpdateFlags on the connection.
const QString kDevice = QStringLiteral("/org/freedesktop/NetworkManager/Devices/2");
const QString kConnection = QStringLiteral("/org/freedesktop/NetworkManager/Settings/1");

// Gives each test its own bus: SetUp starts the daemon and fills in the address, and only then can
// startMock, mockProperty or the code under test reach anything. The mock is not started here,
// because its parameters differ from test to test and one test restarts it several times.
class NetworkManagerOverDBus : public ::testing::Test {
protected:
    void SetUp() override {
        // QtDBus can only marshal types it has been told about. This is the shape of a connection
        // profile: section name to a map of setting name and value.
        qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
        ASSERT_TRUE(folder.isValid());
        // The system's own program, by its full path: the fenced PATH holds only stubs.
        const QString daemonPath = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"),
                                                                  {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
        // A skip or a failed ASSERT in SetUp keeps the test body from running, but TearDown still
        // runs. That is why TearDown looks at the process states before it stops anything.
        if (daemonPath.isEmpty()) {
            GTEST_SKIP() << "SKIPPED LOUDLY: dbus-daemon is not installed (scripts/install-deps.sh installs it)";
        }
        // With --nofork the daemon stays the direct child of this process, so QProcess can see it
        // exit and can terminate it. The socket lies in the temporary folder, and
        // --print-address=1 writes the address to standard output, which is read below.
        daemon.start(daemonPath,
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--address=unix:path=") + folder.filePath(QStringLiteral("bus"))});
        // The wait ends on a full line or on the daemon's exit, so the last condition is needed to
        // tell the two apart: a daemon that died without printing a line counts as not started.
        const bool printed =
            daemon.waitForStarted(10000) &&
            waitUntil(
                [&] {
                    // The address may arrive in pieces and each read empties the buffer, hence the
                    // appending. The newline is the sign that the address is complete.
                    address += QString::fromUtf8(daemon.readAllStandardOutput());
                    return address.contains(QLatin1Char('\n')) || daemon.state() == QProcess::NotRunning;
                },
                10s) &&
            address.contains(QLatin1Char('\n'));
        if (!printed) {
            GTEST_SKIP() << "SKIPPED LOUDLY: dbus-daemon could not start: "
                         << daemon.readAllStandardError().toStdString();
        }
        // The newline that ended the wait must go before the text is used as a bus address, here
        // and in every later connectToBus.
        address = address.trimmed();
        // Held by pointer because the value is known only now, after the daemon has printed it.
        busAddress = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    }

    void TearDown() override {
        // Qt keeps named connections for the whole process, and connectToBus with a name already
        // in use returns the old connection. Without this, the next test's observer would still
        // point at this test's bus. The order goes from client to mock to daemon, so the bus
        // outlives those who use it.
        QDBusConnection::disconnectFromBus(QStringLiteral("test-observer"));
        stopMock();
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(5000);
        }
    }

    // A NetworkManager on the private bus with these template parameters (JSON).
    void startMock(const QString& parameters) {
        // QProcess does not start a second program while one is running, and the service name has
        // to be free for the new mock.
        stopMock();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        mock.setProcessEnvironment(environment);
        // Merged, so that the message of the last ASSERT below also shows what Python wrote to
        // standard error.
        mock.setProcessChannelMode(QProcess::MergedChannels);
        mock.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"), QStringLiteral("--template"),
             QStringLiteral(SOPORA_NM_MOCK_TEMPLATE), QStringLiteral("-p"), parameters});
        ASSERT_TRUE(mock.waitForStarted(10000));
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("test-observer"));
        ASSERT_TRUE(bus.isConnected());
        // A started process is not yet a service: Python has to load the template and claim the
        // name first. The wait also ends when the process exits, so true alone does not prove
        // success and the state is checked again below.
        const bool up = waitUntil(
            [&] {
                return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.NetworkManager")).value() ||
                       mock.state() == QProcess::NotRunning;
            },
            20s);
        ASSERT_TRUE(up && mock.state() == QProcess::Running)
            << "the mock NetworkManager did not start (python3-dbusmock missing?): " << mock.readAll().toStdString();
    }

    void stopMock() {
        if (mock.state() != QProcess::NotRunning) {
            mock.terminate();
            mock.waitForFinished(5000);
        }
    }

    // A property of the mock, read as the test's own client.
    QVariant mockProperty(const QString& path, const QString& interface, const QString& name) const {
        // The same name as in startMock, so this picks up the connection already open there.
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("test-observer"));
        QDBusMessage get =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"), path,
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({interface, name});
        const QDBusMessage reply = bus.call(get);
        // Properties.Get wraps its value in a variant, and one layer is taken off here. An empty
        // reply gives an invalid QVariant, which equals none of the expected numbers.
        return reply.arguments().isEmpty() ? QVariant()
                                           : reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // What the core read found: wired enp3s0, persistence from a .link file unless told otherwise.
    static wake::Facts coreFacts(const char* name = "enp3s0") {
        wake::Facts facts;
        facts.adapterFound = true;
        facts.interfaceName = name;
        facts.mac = "3C:52:82:5A:1F:07";
        facts.persistent = true;
        facts.persistenceSource = "systemd .link";
        return facts;
    }

    // The lambda ignores the hint and keeps only the pointer, so the name must outlive the system;
    // the callers pass string literals.
    static LinuxWakeSystem systemReading(const char* name = "enp3s0") {
        return LinuxWakeSystem([name](const wake::AdapterHint&) { return coreFacts(name); });
    }

    // Members are destroyed in reverse order, so the folder with the socket goes last, after both
    // processes.
    QTemporaryDir folder;
    QProcess daemon;
    QProcess mock;
    QString address;
    std::unique_ptr<ScopedEnv> busAddress;
};

}  // namespace

TEST_F(NetworkManagerOverDBus, TheStoredWakeOnLanDecidesPersistenceWhereNetworkManagerManagesTheDevice) {
    struct Case {
        const char* parameters;
        const char* interfaceName;
        // Three answers: true, false for a device that NetworkManager knows but does not manage,
        // and empty for one it does not know, such as eth9.
        std::optional<bool> managed;
        std::optional<bool> persistent;
        std::string source;
    };
    const Case cases[] = {
        {R"({"wake_on_lan": 16})", "enp3s0", true, true, "NetworkManager"},
        {R"({"wake_on_lan": 80})", "enp3s0", true, true, "NetworkManager"},  // magic and unicast
        // The profile stores "default", or nothing: NetworkManager does not keep magic packets on.
        {R"({"wake_on_lan": 1})", "enp3s0", true, false, "NetworkManager"},
        {R"({})", "enp3s0", true, false, "NetworkManager"},
        // "ignore": NetworkManager leaves the flag to whatever else sets it, so the .link answer stands.
        {R"({"wake_on_lan": 32768})", "enp3s0", true, true, "systemd .link"},
        // Not managed, or a device NetworkManager does not know: the .link answer stands.
        {R"({"wake_on_lan": 1, "managed": false})", "enp3s0", false, true, "systemd .link"},
        {R"({"wake_on_lan": 1})", "eth9", std::nullopt, true, "systemd .link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters + std::string(" ") + c.interfaceName);
        // A fresh mock for each case, so nothing stored in one case reaches the next. The core
        // always answers "persistent, from systemd .link"; a stored 1 on a managed device turns
        // that into false from NetworkManager, while the same 1 with managed false leaves it
        // alone.
        startMock(QString::fromUtf8(c.parameters));
        LinuxWakeSystem system = systemReading(c.interfaceName);
        const wake::Facts facts = runTask(system.read(wake::AdapterHint{}), 15s);
        EXPECT_EQ(facts.managedByNetworkManager, c.managed);
        EXPECT_EQ(facts.persistent, c.persistent);
        EXPECT_EQ(facts.persistenceSource, c.source);
    }
    // No NetworkManager on the bus at all: the core's facts as they were.
    stopMock();
    LinuxWakeSystem system = systemReading();
    // Compared as a whole: without the service no field may be filled in or altered.
    EXPECT_EQ(runTask(system.read(wake::AdapterHint{}), 15s), coreFacts());
}

TEST_F(NetworkManagerOverDBus, TheFixStoresMagicKeepsTheRestOfTheProfileAndReappliesAndItsUndoStoresDefault) {
    startMock(R"({"wake_on_lan": 1})");
    LinuxWakeSystem system = systemReading();
    wake::Facts facts = runTask(system.read(wake::AdapterHint{}), 15s);
    ASSERT_EQ(facts.managedByNetworkManager, true);

    // The last argument chooses the direction: false applies the fix, true takes it back.
    const WakeFixResult fixed = runTask(system.apply(wake::FixId::enableMagicPacket, facts, false), 30s);
    EXPECT_TRUE(fixed.done) << fixed.error.toStdString();
    EXPECT_EQ(fixed.changed, "NetworkManager connection \"Wired connection 1\": wake-on-lan magic");
    // Stored on disk, and applied to the device now.
    EXPECT_EQ(mockProperty(kConnection, "org.freedesktop.NetworkManager.Settings.Connection", "SoporaUpdateFlags"),
              QVariant(1u));
    // The count of reapplies: 1 after this fix, and still 0 after the refused change in the next
    // test.
    EXPECT_EQ(mockProperty(kDevice, "org.freedesktop.NetworkManager.Device", "SoporaReapplied"), QVariant(1u));
    // Read straight from the bus, past LinuxWakeSystem, so the check does not lean on the system's
    // own report.
    const std::optional<NetworkManagerWake::Stored> stored = NetworkManagerWake::read(address, "enp3s0");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->wakeOnLan, NetworkManagerWake::kMagic);
    EXPECT_EQ(stored->connectionName, "Wired connection 1");
    // Nothing else of the profile was lost on the way back: nested values too.
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("test-observer"));
    const QDBusMessage settings =
        bus.call(QDBusMessage::createMethodCall("org.freedesktop.NetworkManager", kConnection,
                                                "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings"));
    ASSERT_FALSE(settings.arguments().isEmpty()) << settings.errorMessage().toStdString();
    const auto profile = qdbus_cast<QMap<QString, QVariantMap>>(settings.arguments().constFirst());
    EXPECT_EQ(profile.value("connection").value("uuid").toString(), "5b3e0a62-3f7a-4d3e-9a38-6c1f2d7e8a01");
    // The profile carries the MAC as six raw bytes, not as text: 3c52825a1f07 is the
    // 3C:52:82:5A:1F:07 of the core facts.
    EXPECT_EQ(profile.value("802-3-ethernet").value("mac-address").toByteArray(), QByteArray::fromHex("3c52825a1f07"));
    EXPECT_TRUE(profile.value("ipv4").contains("address-data"));
    EXPECT_EQ(profile.value("ipv4").value("method").toString(), "manual");
    facts = runTask(system.read(wake::AdapterHint{}), 15s);
    EXPECT_EQ(facts.persistent, true);

    const WakeFixResult undone = runTask(system.apply(wake::FixId::enableMagicPacket, facts, true), 30s);
    EXPECT_TRUE(undone.done) << undone.error.toStdString();
    EXPECT_EQ(undone.changed, "NetworkManager connection \"Wired connection 1\": wake-on-lan default");
    // The undo writes the default and not a remembered earlier value. Here both are the same,
    // since the mock began with 1.
    EXPECT_EQ(NetworkManagerWake::read(address, "enp3s0")->wakeOnLan, NetworkManagerWake::kDefault);
}

TEST_F(NetworkManagerOverDBus, ARefusalIsReportedAndChangesNothing) {
    // The mock refuses the update. The error has to carry its D-Bus message after the app's own
    // words, and the failed store must end the fix before the reapply: the stored value stays at
    // the default and the count at 0.
    startMock(R"({"wake_on_lan": 1, "refuse": true})");
    LinuxWakeSystem system = systemReading();
    const wake::Facts facts = runTask(system.read(wake::AdapterHint{}), 15s);
    const WakeFixResult result = runTask(system.apply(wake::FixId::enableMagicPacket, facts, false), 30s);
    EXPECT_FALSE(result.done);
    EXPECT_EQ(result.error, "NetworkManager refused the change: Insufficient privileges");
    EXPECT_EQ(NetworkManagerWake::read(address, "enp3s0")->wakeOnLan, NetworkManagerWake::kDefault);
    EXPECT_EQ(mockProperty(kDevice, "org.freedesktop.NetworkManager.Device", "SoporaReapplied"), QVariant(0u));
}
