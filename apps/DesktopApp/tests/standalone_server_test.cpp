// Standalone mode over the real built "Sopora Server": TcpServerService forwards to the supervisor, which starts
// the server from a temporary installation, follows its lines, serves a phone on loopback through it and stops
// it; a server started by the test is adopted and followed through its log file. PROGRAMDATA, HOME and
// XDG_CONFIG_HOME are temporary and PATH holds only the recording stubs of a program fence. Each test gives its
// copy of the server a name of its own, so no other server on this machine is mistaken for it.

#include "bloc/server/server_bloc.hpp"
#include "core/app_mode_service.hpp"
#include "counting_auto_start_backend.hpp"
#include "desktop_test_support.hpp"
#include "fake_host_system.hpp"
#include "fake_network.hpp"
#include "keystal/services/logger_service.hpp"
#include "phone.hpp"
#include "platform/linux/linux_server_process.hpp"
#include "server_collaborators.hpp"
#include "services/auto_start_service.hpp"
#include "services/command_service.hpp"
#include "services/network_info_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "services/server_process_service.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"
#include "services/vpn_service.hpp"
#include "sopora/testing/program_fence.hpp"
#include "test_environment.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

using keystal::testing::runTask;
using keystal::testing::waitUntil;
using sopora::ServerStatus;
using sopora::testing::Phone;
using namespace std::chrono_literals;

namespace {

const QString kServerBinary = QStringLiteral(SOPORA_SERVER_BINARY);

class Supervisor : public sopora::ServerProcessService {
public:
    using ServerProcessService::ServerProcessService;
    // Still several polls within the 2 seconds a user waits at most.
    void shortenPolling() { _logPollInterval = kShortPoll; }
    bool monitoring() const { return _isMonitoring(); }
    static constexpr std::chrono::milliseconds kShortPoll{300};
};

class BootTaskRecorder : public sopora::testing::CountingAutoStartBackend {
public:
    // As the system's own would: once created, the task exists, and the service asks no elevation for it again.
    QCoro::Task<bool> serverTaskExists() override { co_return !bootTasks.isEmpty(); }
    QCoro::Task<sopora::platform::ServerTaskOutcome> createServerTask(QString serverPath, int port) override {
        bootTasks << serverPath;
        ports << port;
        co_return sopora::platform::ServerTaskOutcome{.created = true, .rule = std::nullopt};
    }
    QList<int> ports;
    QStringList bootTasks;
};

class StandaloneServer : public ::testing::Test {
protected:
    // At most 15 characters: the kernel's limit for a command name.
    static QString uniqueName() {
        static int serial = 0;
        return QStringLiteral("SopE2E-%1-%2").arg(QCoreApplication::applicationPid() % 10000).arg(++serial);
    }

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(fence.sound());
        for (const char* folder : {"programdata", "home", "config", "app"}) {
            ASSERT_TRUE(QDir(root.path()).mkpath(folder));
        }
        ASSERT_TRUE(QFile::copy(kServerBinary, serverPath()));
        QFile(root.filePath("app/standalone.mode")).open(QIODevice::WriteOnly);
        runTask(appMode.init());
        ASSERT_TRUE(appMode.isStandalone());

        port = sopora::testing::freeTcpPort();
        runTask(settings.setPort(port));
        ASSERT_TRUE(QFileInfo::exists(root.filePath("programdata/Sopora/server_config.json")));
        supervisor.shortenPolling();
        QObject::connect(&tcp, &sopora::TcpServerService::logStream,
                         [this](const sopora::LogEntryPtr& entry) { lines << entry->message(); });
        QObject::connect(&tcp, &sopora::TcpServerService::statusStream,
                         [this](ServerStatus status) { statuses.push_back(status); });
    }

    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "On-screen lines:\n"
                      << lines.join('\n').toStdString() << "\nConsole:\n"
                      << console.messages().join('\n').toStdString() << "\n";
        }
        if (external.state() != QProcess::NotRunning) {
            external.kill();
            external.waitForFinished(5000);
        }
        // Whatever a failed test left running of this test's server.
        for (const qint64 pid : sopora::testing::processesUnder(root.path())) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }

    QString serverPath() const { return root.filePath("app/" + processName); }
    QString logFile() const { return root.filePath("programdata/Sopora/Sopora Server.log"); }

    QStringList record() const { return sopora::testing::recordedCalls(fence); }

    int serversRunning() const {
        int count = 0;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            count += sopora::platform::LinuxServerProcess::isNamed(pid, processName) ? 1 : 0;
        }
        return count;
    }

    // A server started from outside the desktop (as at boot), through a link of another name: the process table
    // knows it by its executable. Returns once it serves.
    // `configured`: the port its configuration file names, when a test changed it.
    void startExternalServer(int configured = 0) {
        const QString link = root.filePath("app/server-link");
        ASSERT_TRUE(QFileInfo(link).isSymLink() || QFile::link(serverPath(), link));
        external.start(link, {});
        ASSERT_TRUE(external.waitForStarted(5000));
        ASSERT_TRUE(waitUntil(
            [&] {
                QFile file(logFile());
                return file.open(QIODevice::ReadOnly) &&
                       file.readAll().contains("Listening on port " +
                                               QByteArray::number(configured ? configured : port));
            },
            10s));
    }

    bool showsLine(const QString& line, std::chrono::milliseconds deadline = 5s) {
        return waitUntil([&] { return lines.contains(line); }, deadline);
    }

    // Whether `expected` appear in this order among the lines (others may come between).
    void expectInOrder(const QStringList& expected) const {
        qsizetype at = 0;
        for (const QString& line : expected) {
            const qsizetype found = lines.indexOf(line, at);
            EXPECT_GE(found, 0) << "missing or out of order: " << line.toStdString() << "\n"
                                << lines.join('\n').toStdString();
            at = found < 0 ? at : found + 1;
        }
    }

    std::unique_ptr<Supervisor> makeSupervisor() {
        return std::make_unique<Supervisor>(logger, serverPath(), sopora::platform::serverLogFilePath(host),
                                            processTable);
    }

    sopora::testing::ProgramFence fence;
    QTemporaryDir root;
    keystal::testing::ScopedEnv programData{"PROGRAMDATA", root.filePath("programdata").toUtf8()};
    keystal::testing::ScopedEnv home{"HOME", root.filePath("home").toUtf8()};
    keystal::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", root.filePath("config").toUtf8()};
    keystal::testing::ScopedEnv path{"PATH", QByteArray::fromStdString(fence.path())};
    const QString processName = uniqueName();
    const sopora::platform::PathConventions conventions{QLatin1Char('/'), processName};
    sopora::testing::FakeHostSystem host{root.filePath("app/sopora_desktop"), conventions};

    keystal::LoggerService logger;
    keystal::testing::LogRecorder console{logger};
    keystal::testing::TempPreferenceStore prefs;
    sopora::AppModeService appMode{logger};
    sopora::SecurityService security{logger, *prefs};
    sopora::SettingsService settings{logger, *prefs, appMode, security};
    std::unique_ptr<BootTaskRecorder> bootTasks = std::make_unique<BootTaskRecorder>();
    sopora::AutoStartService autoStart{logger, appMode, *prefs, *bootTasks};
    sopora::platform::LinuxServerProcess processTable{processName};
    sopora::CommandService commands{logger};
    std::unique_ptr<Supervisor> ownedSupervisor = makeSupervisor();
    Supervisor& supervisor = *ownedSupervisor;
    sopora::PowerGate gate{logger, commands, *prefs};
    sopora::TcpServerService tcp{logger,     appMode,
                                 supervisor, security,
                                 gate,       sopora::testing::ServerCollaborators::standalone(autoStart, settings)};
    int port = 0;
    QProcess external;
    QStringList lines;
    std::vector<ServerStatus> statuses;
};

}  // namespace

TEST_F(StandaloneServer, StartsTheServerServesAPhoneThroughItShowsItsLinesAndStopsIt) {
    runTask(tcp.init());
    EXPECT_TRUE(lines.isEmpty()) << "nothing runs yet";
    EXPECT_TRUE(runTask(tcp.startServer(), 10s));
    EXPECT_EQ(tcp.status(), ServerStatus::running);
    EXPECT_EQ(bootTasks->bootTasks, QStringList{serverPath()}) << "a successful start registers the boot task";
    EXPECT_EQ(bootTasks->ports, QList<int>{settings.port()}) << "its firewall rule admits the configured port";
    ASSERT_TRUE(showsLine("Waiting for connections...")) << lines.join('\n').toStdString();
    expectInOrder({"Starting server...", QStringLiteral("Server started on port %1").arg(port), "=== Sopora Server ===",
                   QStringLiteral("Listening on port %1").arg(port), "Waiting for connections..."});
    EXPECT_EQ(serversRunning(), 1);

    Phone phone(port);
    ASSERT_TRUE(phone.exchange("SOPR:2.2.0:subscribe", "SOPR:ok\n"));
    ASSERT_TRUE(phone.exchange("SOPR:2.2.0:shutdown", "SOPR:ok\n"));
    ASSERT_TRUE(waitUntil([&] { return record().contains("systemctl|poweroff"); }, 5s))
        << record().join('\n').toStdString();
    EXPECT_TRUE(showsLine("[POWER] SHUTDOWN requested by 127.0.0.1"));
    EXPECT_TRUE(showsLine("[+] Device connected: 127.0.0.1 (app v2.2.0)"));
    // The phone's word is the only program started: no elevation or firewall program went past the backend.
    EXPECT_EQ(record(), QStringList{"systemctl|poweroff"});

    lines.clear();
    statuses.clear();
    runTask(tcp.stopServer(), 10s);
    // Asked to end, it writes its stop line and ends with 0; the stop completes once it has.
    expectInOrder({"Stopping server...", "Server stopped", "Server stopped (exit code: 0)"});
    EXPECT_TRUE(lines.contains("Received shutdown signal, stopping server...")) << lines.join('\n').toStdString();
    EXPECT_EQ(statuses, (std::vector{ServerStatus::stopping, ServerStatus::stopped, ServerStatus::stopped}));
    EXPECT_EQ(tcp.status(), ServerStatus::stopped);
    EXPECT_EQ(serversRunning(), 0);

    // A second start finds the boot task in place: no elevation is asked of the user again.
    EXPECT_TRUE(runTask(tcp.startServer(), 10s));
    ASSERT_TRUE(showsLine("Waiting for connections...")) << lines.join('\n').toStdString();
    EXPECT_EQ(bootTasks->bootTasks, QStringList{serverPath()});
    runTask(tcp.stopServer(), 10s);
    EXPECT_EQ(serversRunning(), 0);
}

TEST_F(StandaloneServer, APortTakenByAnotherProgramShowsTheServersErrorAndItsExitCode) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::Any, static_cast<quint16>(port)));
    runTask(tcp.startServer(), 10s);
    ASSERT_TRUE(showsLine("Server stopped (exit code: 1)")) << lines.join('\n').toStdString();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.mid(0, 2),
              (QStringList{"Starting server...", QStringLiteral("Server started on port %1").arg(port)}));
    const QStringList errors = lines.filter(QStringLiteral("❌ Server error: "));
    EXPECT_EQ(errors.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(errors.value(0).startsWith(QStringLiteral("❌ Server error: ")));
    EXPECT_EQ(lines.last(), "Server stopped (exit code: 1)");
    EXPECT_EQ(tcp.status(), ServerStatus::stopped);
}

TEST_F(StandaloneServer, AServerStartedElsewhereIsAdoptedFollowedThroughItsLogAndAskedToStop) {
    startExternalServer();

    // Found at init.
    auto other = makeSupervisor();
    QStringList otherLines;
    QObject::connect(other.get(), &sopora::ServerProcessService::logStream,
                     [&](const sopora::LogEntryPtr& entry) { otherLines << entry->message(); });
    runTask(other->init());
    EXPECT_EQ(otherLines.value(0), "Server detected as running");
    EXPECT_EQ(other->status(), ServerStatus::running);
    runTask(other->dispose());

    // A start adopts it: no second server. For start at boot it is a start like any other: the task is set up
    // once, and no program of the machine's is started for it.
    EXPECT_TRUE(runTask(tcp.startServer(), 10s));
    EXPECT_EQ(lines.value(0), "Server already running externally");
    EXPECT_EQ(serversRunning(), 1);
    EXPECT_EQ(bootTasks->bootTasks, QStringList{serverPath()});
    EXPECT_EQ(record(), QStringList{});
    ASSERT_TRUE(showsLine("Waiting for connections...", 3s)) << "the log file's lines within a tick";

    Phone phone(port);
    ASSERT_TRUE(phone.exchange("SOPR:2.2.0:status", "SOPR:online\n"));
    EXPECT_TRUE(showsLine("[STATUS] Check from 127.0.0.1", 3s)) << lines.join('\n').toStdString();

    lines.clear();
    runTask(tcp.stopServer(), 10s);
    EXPECT_EQ(lines, (QStringList{"Stopping server...", "Server stopped"}));
    ASSERT_TRUE(waitUntil([&] { return external.state() == QProcess::NotRunning; }, 5s)) << "the stop request ends it";
    EXPECT_EQ(external.exitCode(), 0);
    QFile log(logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Stop requested via TCP"));
    log.close();

    // Clearing the on-screen log empties the server's log file.
    tcp.clearLogs();
    EXPECT_EQ(QFileInfo(logFile()).size(), 0);

    // A port change reaches the stop request: a server on the new port, adopted after the change, is asked on that
    // port and ends. The adopting start again asks nothing of the user.
    const int newPort = sopora::testing::freeTcpPort();
    runTask(settings.setPort(newPort));
    tcp.setPort(newPort);
    EXPECT_EQ(supervisor.port(), newPort);
    startExternalServer(newPort);
    EXPECT_TRUE(runTask(tcp.startServer(), 10s));
    EXPECT_EQ(serversRunning(), 1);
    EXPECT_EQ(bootTasks->bootTasks, QStringList{serverPath()});
    runTask(tcp.stopServer(), 10s);
    ASSERT_TRUE(waitUntil([&] { return external.state() == QProcess::NotRunning; }, 5s)) << "asked on the new port";
    EXPECT_EQ(external.exitCode(), 0);
    QFile newLog(logFile());
    ASSERT_TRUE(newLog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(newLog.readAll().contains("Stop requested via TCP"));
}

TEST_F(StandaloneServer, DisposeLeavesTheServerItStartedRunning) {
    EXPECT_TRUE(runTask(tcp.startServer(), 10s));
    ASSERT_TRUE(showsLine("Waiting for connections..."));
    runTask(tcp.dispose());
    ownedSupervisor.reset();
    // Served after the supervisor has gone, by the one server it started.
    Phone phone(port);
    EXPECT_TRUE(phone.exchange("SOPR:2.2.0:status", "SOPR:online\n"));
    EXPECT_EQ(serversRunning(), 1) << "the phone must still be served after the desktop has gone";

    // A later run asks it to stop.
    auto later = makeSupervisor();
    later->setPort(port);
    runTask(later->init());
    runTask(later->stopServer(), 10s);
    EXPECT_TRUE(waitUntil([&] { return serversRunning() == 0; }, 5s));
}

TEST_F(StandaloneServer, SecurityChangesReachAnAdoptedServerWithoutReplacingItAndItsLinesNameThePhonesSeen) {
    // Started from outside, as at boot: replacing it by a child of the desktop would lose that.
    startExternalServer();
    runTask(tcp.init());
    ASSERT_EQ(tcp.status(), ServerStatus::running);
    ASSERT_TRUE(showsLine("Waiting for connections..."));
    const qint64 pid = external.processId();
    lines.clear();
    runTask(security.trust({.name = "Tablet", .mac = "", .ip = "127.0.0.3"}));
    runTask(security.setRequireTrusted(true));
    ASSERT_TRUE(showsLine(
        "🔒 Security settings changed: only trusted phones may switch this PC off (1 trusted), test mode off", 10s))
        << lines.join('\n').toStdString();
    EXPECT_EQ(external.state(), QProcess::Running);
    EXPECT_EQ(external.processId(), pid);
    EXPECT_EQ(serversRunning(), 1);
    EXPECT_FALSE(lines.contains("Stopping server...")) << lines.join('\n').toStdString();
    EXPECT_EQ(tcp.status(), ServerStatus::running);

    Phone stranger(port, "127.0.0.2");
    ASSERT_TRUE(stranger.exchange("SOPR:2.2.0:subscribe", "SOPR:ok\n"));
    ASSERT_TRUE(stranger.exchange("SOPR:2.2.0:shutdown", "SOPR:error:unauthorized\n"));
    EXPECT_TRUE(showsLine("[SECURITY] Blocked SHUTDOWN from 127.0.0.2 (not trusted)"));
    Phone tablet(port, "127.0.0.3");
    ASSERT_TRUE(tablet.exchange("SOPR:2.2.0:subscribe", "SOPR:ok\n"));
    ASSERT_TRUE(tablet.exchange("SOPR:2.2.0:shutdown", "SOPR:ok\n"));
    ASSERT_TRUE(waitUntil([&] { return record() == QStringList{"systemctl|poweroff"}; }, 5s))
        << record().join('\n').toStdString();

    // The phones seen come from the server's lines, with the version a subscription names.
    ASSERT_TRUE(showsLine("[+] Device connected: 127.0.0.3 (app v2.2.0)"));
    QStringList seen;
    for (const sopora::SeenPhone& phone : security.seenPhones()) {
        seen << phone.ip + " " + phone.version.value_or("-");
    }
    EXPECT_EQ(seen, (QStringList{"127.0.0.2 2.2.0", "127.0.0.3 2.2.0"}));
    runTask(tcp.stopServer(), 10s);
}

TEST_F(StandaloneServer, AnAdoptedServerThatDiesIsShownStoppedOnceAndCanBeStartedAgain) {
    startExternalServer();
    runTask(tcp.init());
    ASSERT_EQ(tcp.status(), ServerStatus::running);
    ASSERT_TRUE(showsLine("Waiting for connections..."));

    statuses.clear();
    external.kill();
    ASSERT_TRUE(waitUntil([&] { return external.state() == QProcess::NotRunning; }, 5s));
    const QString gone = QStringLiteral("Server stopped: it is no longer running");
    ASSERT_TRUE(showsLine(gone, 5s)) << lines.join('\n').toStdString();
    EXPECT_EQ(tcp.status(), ServerStatus::stopped);
    EXPECT_EQ(statuses, std::vector{ServerStatus::stopped});
    // Told once: the following ends with it. The witnesses: the supervisor says it follows nothing, and a heartbeat
    // at the following's own interval beats three times, by which time a following that went on would have ticked.
    EXPECT_FALSE(supervisor.monitoring());
    ASSERT_TRUE(keystal::testing::waitForTicks(Supervisor::kShortPoll, 3));
    EXPECT_EQ(lines.count(gone), 1);

    EXPECT_TRUE(runTask(tcp.startServer(), 10s)) << "start is available again";
    EXPECT_TRUE(showsLine(QStringLiteral("Server started on port %1").arg(port)));
    EXPECT_EQ(serversRunning(), 1);
    runTask(tcp.stopServer(), 10s);
}

TEST_F(StandaloneServer, APortChangeStopsTheAdoptedServerOnItsOwnPortBeforeTheNewOneServes) {
    startExternalServer();
    runTask(tcp.init());
    ASSERT_EQ(tcp.status(), ServerStatus::running);
    sopora::testing::FakeNetworkInterfaces interfaces;
    sopora::testing::FakeNetworkQueries queries;
    sopora::VpnService vpn{logger};
    sopora::NetworkInfoService network{logger, vpn};
    sopora::ServerBloc bloc(autoStart, settings.port(), network, settings, tcp, true, logger);
    ASSERT_EQ(bloc.state().status, ServerStatus::running);

    const int newPort = sopora::testing::freeTcpPort();
    bloc.add(sopora::OnSetPort{newPort});
    ASSERT_TRUE(showsLine(QStringLiteral("Listening on port %1").arg(newPort), 20s)) << lines.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return external.state() == QProcess::NotRunning; }, 5s))
        << "the old server was asked on the port it serves";
    EXPECT_EQ(external.exitCode(), 0);
    expectInOrder({"Stopping server...", "Server stopped", "Starting server...",
                   QStringLiteral("Server started on port %1").arg(newPort)});
    EXPECT_EQ(serversRunning(), 1);

    QTcpSocket old;
    old.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    EXPECT_FALSE(old.waitForConnected(2000)) << "nothing serves the old port";
    Phone phone(newPort);
    EXPECT_TRUE(phone.exchange("SOPR:2.2.0:status", "SOPR:online\n"));
    ASSERT_TRUE(waitUntil([&] { return bloc.state().status == ServerStatus::running; }));
    EXPECT_EQ(bloc.state().port, newPort);
    EXPECT_EQ(tcp.port(), newPort);
    runTask(tcp.stopServer(), 10s);
    runTask(bloc.close());
}

TEST_F(StandaloneServer, AnAdoptedServersHistoryIsShownButNamesNoPhoneSeen) {
    // Lines of an earlier run: the address may belong to another device by now.
    ASSERT_TRUE(QDir(root.path()).mkpath("programdata/Sopora"));
    QFile history(logFile());
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    history.write(
        "2025/01/31 09:05:07 [+] Device connected: 127.0.0.9 (app v2.1.0)\n"
        "2025/01/31 09:05:08 [STATUS] Check from 127.0.0.8\n");
    history.close();
    startExternalServer();
    runTask(tcp.init());
    ASSERT_TRUE(showsLine("[+] Device connected: 127.0.0.9 (app v2.1.0)")) << "the history still shows";
    ASSERT_TRUE(showsLine("Waiting for connections..."));

    Phone phone(port);
    ASSERT_TRUE(phone.exchange("SOPR:2.2.0:status", "SOPR:online\n"));
    ASSERT_TRUE(showsLine("[STATUS] Check from 127.0.0.1"));
    QStringList seen;
    for (const sopora::SeenPhone& entry : security.seenPhones()) {
        seen << entry.ip;
    }
    EXPECT_EQ(seen, QStringList{"127.0.0.1"}) << "only what the server wrote while followed";
}

TEST_F(StandaloneServer, AnAdoptedServerThatDoesNotStopIsReportedAndKeepsItsPortOnScreenAndInTheSettings) {
    // Listening on ::1 alone, it never receives the stop request, which goes to 127.0.0.1.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SOPORA_LISTEN_ADDRESS"), QStringLiteral("::1"));
    external.setProcessEnvironment(environment);
    startExternalServer();
    runTask(tcp.init());
    sopora::testing::FakeNetworkInterfaces interfaces;
    sopora::testing::FakeNetworkQueries queries;
    sopora::VpnService vpn{logger};
    sopora::NetworkInfoService network{logger, vpn};
    sopora::ServerBloc bloc(autoStart, settings.port(), network, settings, tcp, true, logger);
    ASSERT_TRUE(showsLine("Waiting for connections..."));

    bloc.add(sopora::OnSetPort{sopora::testing::freeTcpPort()});
    ASSERT_TRUE(showsLine(QStringLiteral("Server did not stop: it still serves port %1").arg(port), 10s))
        << lines.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return bloc.state().port == port; })) << "the window shows the port served";
    EXPECT_EQ(settings.port(), port);
    EXPECT_EQ(bloc.state().status, ServerStatus::running);
    EXPECT_EQ(external.state(), QProcess::Running);
    EXPECT_FALSE(lines.contains("Starting server...")) << "no second server beside it";
    EXPECT_EQ(serversRunning(), 1);
    runTask(bloc.close());
}
