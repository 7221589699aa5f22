// Power events from logind over a real D-Bus: a private dbus-daemon with python3-dbusmock's logind template in the
// place of the system bus, found through DBUS_SYSTEM_BUS_ADDRESS as on a real system. The test sets that variable
// for itself (the fence points it at a dead socket) and puts it back. Skipped where dbus-daemon or python3-dbusmock
// is missing (scripts/install-deps.sh installs them).

#include "async_gate.hpp"
#include "fenced_environment.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "platform/linux/linux_power_events.hpp"
#include "services/power_events_service.hpp"
#include "services/power_gate.hpp"
#include "sopora/testing/program_fence.hpp"
#include "support/recording_commands.hpp"
#include "test_environment.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;
using keystal::testing::waitUntil;
using sopora::PowerEventsService;
using sopora::platform::PowerEvent;
using sopora::testing::AsyncGate;

namespace {

// Runs the power events service with its real Linux seam against a mock logind in another process.
// The fixture starts the bus, reads the address it prints, starts the mock on that address and
// opens a probe connection of its own. Through the probe a test makes the mock emit signals and
// counts the inhibitors held, while the service's answers are read from its screen lines and log.
// A test must set the bus address before it calls the service's init, which is when the seam looks
// for logind. Results cross process borders, so they are polled for and not expected at once.
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
// An upper bound for polling, not a pause: a wait ends as soon as its condition holds.
constexpr auto kDeadline = 20s;

// Sets DBUS_SYSTEM_BUS_ADDRESS for the life of this object.
class SystemBusAddress {
public:
    // The old value is saved in the initializer list, before the body overwrites it.
    explicit SystemBusAddress(const QByteArray& address) : _previous(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    }
    ~SystemBusAddress() { qputenv("DBUS_SYSTEM_BUS_ADDRESS", _previous); }
    // A copy would put the old address back a second time, at the end of its own life.
    SystemBusAddress(const SystemBusAddress&) = delete;
    SystemBusAddress& operator=(const SystemBusAddress&) = delete;

private:
    QByteArray _previous;
};

// The service over the real Linux seam, and what it tells.
struct Desktop {
    Desktop() {
        QObject::connect(&service, &PowerEventsService::logLine, [this](const QString& line) { screen << line; });
    }
    // Runs before any member is destroyed, so the service is disposed while the gate, the seam and
    // the screen list it reaches still exist.
    ~Desktop() { service.dispose(); }

    // The order of these members matters: each is built from those above it, and destruction goes
    // the other way, so the service goes before the gate and the seam it was given.
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
    keystal::testing::TempPreferenceStore prefs;
    sopora::testing::RecordingCommands commands{logger};
    sopora::PowerGate gate{logger, commands, *prefs};
    sopora::platform::LinuxPowerEvents seam;
    PowerEventsService service{logger, gate, seam};
    QStringList screen;
};

class LogindPowerEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // A missing tool skips the test, while a tool that is present but does not work fails it
        // further down.
        if (fence.tool("dbus-daemon").empty()) {
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh)";
        }
        python = pythonWithDbusmock();
        if (python.isEmpty()) {
            GTEST_SKIP() << "python3-dbusmock is not installed (scripts/install-deps.sh)";
        }
        ASSERT_TRUE(fence.sound());
        environment = sopora::testing::fencedEnvironment(fence, root.path());

        QFile config(root.filePath("bus.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // The %1 becomes the temporary directory, where the daemon picks a socket name itself;
        // that is why its address has to be read from its output. The policy lets any client own
        // any name, which the mock needs to take logind's name.
        config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                         .arg(root.path())
                         .toUtf8());
        // Closing flushes the buffered text, so the daemon does not read a file that is still
        // empty.
        config.close();
        bus.setProcessEnvironment(environment);
        // With --nofork the daemon stays the direct child, so state() and terminate() speak of the
        // daemon itself. The address goes to standard output, descriptor 1.
        bus.start(QString::fromStdString(fence.tool("dbus-daemon").string()),
                  {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus.waitForStarted(5000));
        QByteArray printed;
        // Output may come in pieces, so it is gathered up to the newline. A daemon that quits ends
        // the wait too, and the empty address then fails below with the daemon's own error text
        // instead of using up the deadline.
        ASSERT_TRUE(waitUntil(
            [&] {
                printed += bus.readAllStandardOutput();
                return printed.contains('\n') || bus.state() == QProcess::NotRunning;
            },
            kDeadline));
        address = printed.trimmed();
        ASSERT_FALSE(address.isEmpty()) << bus.readAllStandardError().toStdString();

        // Goes into the mock's environment only. This process keeps its own value until a test
        // creates a SystemBusAddress.
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromUtf8(address));
        logind.setProcessEnvironment(environment);
        logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        logind.start(python, {"-m", "dbusmock", "--system", "--template", "logind"});
        ASSERT_TRUE(logind.waitForStarted(5000));
        probe.emplace(QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("test-probe")));
        ASSERT_TRUE(probe->isConnected());
        // A started process is not yet a service: the mock is ready once its name is on the bus.
        // An early exit also ends the wait, and the check after it tells the two apart.
        ASSERT_TRUE(waitUntil(
            [&] {
                return probe->interface()->isServiceRegistered(kLogind).value() ||
                       logind.state() == QProcess::NotRunning;
            },
            kDeadline));
        ASSERT_EQ(logind.state(), QProcess::Running);
    }

    void TearDown() override {
        // A named connection closes only when no QDBusConnection object refers to it any more, so
        // the probe is dropped before the disconnect.
        probe.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("test-probe"));
        // The mock goes before the bus it is connected to. Skipped tests never started either
        // process, and one test has already ended the mock, hence the check of the state.
        for (QProcess* process : {&logind, &bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(3000)) {
                    process->kill();
                    process->waitForFinished(3000);
                }
            }
        }
    }

    // The interpreter that has python3-dbusmock: the one on the PATH, else Debian's own.
    QString pythonWithDbusmock() const {
        QStringList candidates;
        if (!fence.tool("python3").empty()) {
            candidates << QString::fromStdString(fence.tool("python3").string());
        }
        candidates << QStringLiteral("/usr/bin/python3");
        for (const QString& candidate : candidates) {
            QProcess probe;
            probe.start(candidate, {"-c", "import dbusmock"});
            // waitForFinished is also false for a program that could not be started, so a missing
            // interpreter just leads to the next candidate. A failed import ends with a nonzero
            // exit code.
            if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
                return candidate;
            }
        }
        return {};
    }

    // The delay inhibitors Sopora holds, as the mock logind lists them.
    int soporaInhibitors() {
        const QDBusMessage reply =
            probe->call(QDBusMessage::createMethodCall(kLogind, kPath, kManager, QStringLiteral("ListInhibitors")));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // A failed call gives -1, which matches neither the 0 nor the 1 that tests wait for,
            // so a poll simply tries again.
            return -1;
        }
        const auto list = reply.arguments().at(0).value<QDBusArgument>();
        int count = 0;
        list.beginArray();
        while (!list.atEnd()) {
            QString what;
            QString who;
            QString why;
            QString mode;
            uint uid = 0;
            uint pid = 0;
            list.beginStructure();
            // The fields must be read in the order of logind's reply: what, who, why, mode, uid,
            // pid.
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            // Counts only a delay lock that covers both sleep and shutdown; other entries in the
            // list are passed over.
            count += (who == QStringLiteral("Sopora") && what == QStringLiteral("sleep:shutdown") &&
                      mode == QStringLiteral("delay"))
                         ? 1
                         : 0;
        }
        list.endArray();
        return count;
    }

    // Has the mock send a logind signal with one boolean, the "b" signature: true before the sleep
    // or shutdown, false once it is over. The reply only confirms that the mock took the call, so
    // callers still wait for the effect on the service.
    void emitFromLogind(const QString& signal, bool before) {
        QDBusMessage call = QDBusMessage::createMethodCall(kLogind, kPath, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("EmitSignal"));
        call << kManager << signal << QStringLiteral("b") << QVariantList{QVariant::fromValue(QDBusVariant(before))};
        const QDBusMessage reply = probe->call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    sopora::testing::ProgramFence fence{{"dbus-daemon", "python3"}};
    QTemporaryDir root;
    QProcessEnvironment environment;
    QString python;
    QProcess bus;
    QProcess logind;
    QByteArray address;
    // Optional because QDBusConnection has no default constructor and the address is known only
    // during SetUp.
    std::optional<QDBusConnection> probe;
};

}  // namespace

// Follows one inhibitor through its whole life: taken at init, held during the listener's work,
// released, taken again on resume, released for a shutdown, and at last given up by dispose.
TEST_F(LogindPowerEvents, SleepWaitsForTheListenersWorkAndResumeTakesANewInhibitor) {
    SystemBusAddress systemBus(address);
    Desktop desktop;
    AsyncGate work;
    std::vector<PowerEvent> prepared;
    QObject listener;
    // Records the event first and then parks at the gate, so the test decides when the work before
    // the sleep ends.
    desktop.service.addPreparation(&listener, [&](const PowerEvent& event) -> QCoro::Task<void> {
        prepared.push_back(event);
        co_await work.wait();
    });
    keystal::testing::runTask(desktop.service.init());
    ASSERT_TRUE(waitUntil([&] { return soporaInhibitors() == 1; }, kDeadline)) << "an inhibitor is taken at start";

    emitFromLogind(QStringLiteral("PrepareForSleep"), true);
    ASSERT_TRUE(waitUntil([&] { return work.waiting() == 1; }, kDeadline));
    EXPECT_EQ(desktop.screen, QStringList{"😴 Going to sleep"});
    // Checked from both sides: the mock still lists the inhibitor, and the seam still believes it
    // holds it.
    EXPECT_EQ(soporaInhibitors(), 1) << "released while the listener was still at work";
    EXPECT_TRUE(desktop.seam.holdsInhibitor());
    work.open();
    EXPECT_TRUE(waitUntil([&] { return soporaInhibitors() == 0; }, kDeadline)) << "released once the work ended";

    emitFromLogind(QStringLiteral("PrepareForSleep"), false);
    EXPECT_TRUE(waitUntil([&] { return desktop.screen.size() == 2; }, kDeadline));
    EXPECT_EQ(desktop.screen.value(1), QStringLiteral("☀️ Woke up")) << "logind does not tell who woke the PC";
    EXPECT_TRUE(waitUntil([&] { return soporaInhibitors() == 1; }, kDeadline)) << "a new one for the next time";

    // A shutdown, from wherever it was asked, with the listener done at once.
    work.open(true);
    emitFromLogind(QStringLiteral("PrepareForShutdown"), true);
    EXPECT_TRUE(waitUntil([&] { return soporaInhibitors() == 0; }, kDeadline));
    EXPECT_EQ(desktop.screen.value(2), QStringLiteral("⏻ Shutting down"));
    EXPECT_EQ(prepared.size(), 2u) << "prepared before the sleep and the shutdown, not after the resume";
    EXPECT_TRUE(desktop.recorder.startingWith(QStringLiteral("⚠️")).empty());

    // Dispose lets logind go at once, without waiting for anything.
    emitFromLogind(QStringLiteral("PrepareForShutdown"), false);
    ASSERT_TRUE(waitUntil([&] { return soporaInhibitors() == 1; }, kDeadline));
    desktop.service.dispose();
    EXPECT_TRUE(waitUntil([&] { return soporaInhibitors() == 0; }, kDeadline));
}

TEST_F(LogindPowerEvents, ABusWithoutLogindIsSaidOnce) {
    logind.terminate();
    ASSERT_TRUE(logind.waitForFinished(10000));
    // The process being gone is not enough: the bus must also have dropped the name, or the
    // service could still find logind registered.
    ASSERT_TRUE(waitUntil([&] { return !probe->interface()->isServiceRegistered(kLogind).value(); }, kDeadline));
    SystemBusAddress systemBus(address);
    Desktop desktop;
    keystal::testing::runTask(desktop.service.init());
    EXPECT_TRUE(waitUntil(
        [&] { return !desktop.recorder.startingWith(QStringLiteral("⚠️ Power events: ")).empty(); }, kDeadline));
    // The wait above ends at the first warning; the exact count is taken here.
    const auto warnings = desktop.recorder.startingWith(QStringLiteral("⚠️ Power events: "));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, QStringLiteral("⚠️ Power events: logind is not on the system bus"));
    EXPECT_FALSE(desktop.seam.holdsInhibitor());
}

// Needs neither the daemon nor the mock, so it also runs where the fixture's tests are skipped.
TEST(LogindPowerEventsWithoutABus, SaysSoOnceAndStaysQuiet) {
    // The process's fence points the system bus at a socket that does not exist.
    Desktop desktop;
    // The second init must not repeat the warning.
    keystal::testing::runTask(desktop.service.init());
    keystal::testing::runTask(desktop.service.init());
    const auto warnings = desktop.recorder.startingWith(QStringLiteral("⚠️ Power events: no system bus"));
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_FALSE(desktop.seam.holdsInhibitor());
    EXPECT_TRUE(desktop.screen.isEmpty());
}
