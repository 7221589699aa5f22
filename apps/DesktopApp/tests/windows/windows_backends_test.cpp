// The Windows backends with nothing faked: `reg`, `cmd /d /c type`, the host's own answers and the real
// "Sopora Server.exe", as Windows (here: Wine, in the throw-away prefix of scripts/windows-test.sh) gives them.
// Wine's tasklist prints nothing, so `tasklist` is the stand-in the script puts first on PATH, which answers from
// the real process table. The single instance's named pipe is shown between two processes, as it is used, by the
// end-to-end test. The test program refuses to run outside Wine (see the test main), so the Run key written here
// is never a real user's.

#include "desktop_test_support.hpp"
#include "keystal/services/logger_service.hpp"
#include "platform/host_system.hpp"
#include "platform/process_runner.hpp"
#include "platform/windows/windows_auto_start.hpp"
#include "platform/windows/windows_server_process.hpp"
#include "services/server_process_service.hpp"
#include "test_environment.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using keystal::testing::runTask;
using keystal::testing::waitUntil;
using sopora::platform::WindowsAutoStart;
using sopora::platform::WindowsServerProcess;
using namespace std::chrono_literals;

namespace {

// Starting a Windows program under Wine takes a moment; more on a busy machine.
constexpr auto kProgramDeadline = 60s;

QString runKeyPath(const QString& key) {
    QString path = key;
    return path.replace(QStringLiteral("HKCU\\"), QStringLiteral("HKEY_CURRENT_USER\\"));
}

// What `reg query` prints about one value; empty when it finds none.
QString regQuery(const QString& key, const QString& value) {
    QProcess reg;
    reg.start(QStringLiteral("reg"), {QStringLiteral("query"), key, QStringLiteral("/v"), value});
    if (!reg.waitForFinished(60000) || reg.exitCode() != 0) {
        return {};
    }
    return QString::fromLocal8Bit(reg.readAllStandardOutput());
}

}  // namespace

// The log-on start is a Run value and its StartupApproved twin, written and deleted through `reg` and read back
// here through the registry itself.
TEST(WindowsRunKey, TheLogOnStartIsWrittenFoundAndRemoved) {
    keystal::LoggerService logger;
    WindowsAutoStart backend(logger);
    const QString exe = QStringLiteral(R"(C:\Program Files\Sopora Tést\sopora_desktop.exe)");
    runTask(backend.removeGuiEntry(), kProgramDeadline);
    EXPECT_FALSE(runTask(backend.guiEntryExists(), kProgramDeadline));

    ASSERT_TRUE(runTask(backend.addGuiEntry(exe), kProgramDeadline));
    EXPECT_TRUE(runTask(backend.guiEntryExists(), kProgramDeadline));
    {
        const QSettings run(runKeyPath(WindowsAutoStart::kRunKey), QSettings::NativeFormat);
        EXPECT_EQ(run.value(WindowsAutoStart::kValueName).toString(), QLatin1Char('"') + exe + "\" --minimized");
        // QSettings reads binary values as text, so `reg` itself shows this one.
        const QString approval = regQuery(WindowsAutoStart::kApprovalKey, WindowsAutoStart::kValueName);
        EXPECT_TRUE(approval.contains(QStringLiteral("REG_BINARY"))) << approval.toStdString();
        EXPECT_TRUE(approval.contains(WindowsAutoStart::kApprovedData, Qt::CaseInsensitive)) << approval.toStdString();
    }

    // Older names of the entry are swept away; a name that was never there is no failure.
    {
        QSettings run(runKeyPath(WindowsAutoStart::kRunKey), QSettings::NativeFormat);
        run.setValue(QStringLiteral("Sopora Desktop"), QStringLiteral("old.exe"));
    }
    runTask(backend.removeOldGuiEntries(), kProgramDeadline);
    EXPECT_FALSE(runTask(backend.guiEntryExists(), kProgramDeadline));
    {
        const QSettings run(runKeyPath(WindowsAutoStart::kRunKey), QSettings::NativeFormat);
        EXPECT_FALSE(run.contains(QStringLiteral("Sopora Desktop")));
    }

    ASSERT_TRUE(runTask(backend.addGuiEntry(exe), kProgramDeadline));
    EXPECT_TRUE(runTask(backend.removeGuiEntry(), kProgramDeadline));
    EXPECT_FALSE(runTask(backend.guiEntryExists(), kProgramDeadline));
    const QSettings approved(runKeyPath(WindowsAutoStart::kApprovalKey), QSettings::NativeFormat);
    EXPECT_FALSE(approved.contains(WindowsAutoStart::kValueName));
    // Deleting what is not there fails, and says so.
    EXPECT_FALSE(runTask(backend.removeGuiEntry(), kProgramDeadline));
}

// The server's log file as `cmd /d /c type` prints it: UTF-8 text with emoji, in a folder whose name has spaces
// and letters outside ASCII, read from a position up to the last complete line.
TEST(WindowsServerLog, IsReadThroughTypeFromThePositionWithItsEmojiIntact) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("Sopora Tést ✓"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir::toNativeSeparators(folder + QStringLiteral("/Sopora Server.log"));
    const QByteArray first = QStringLiteral(
                                 "2025/01/31 09:05:07 📋 Loaded port 8081 from config\n"
                                 "2025/01/31 09:05:07 === Sopora Server ===\n")
                                 .toUtf8();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(first + "2025/01/31 09:05:08 Listening on");
    }

    WindowsServerProcess backend;
    const auto all = runTask(backend.readLogFrom(path, 0), kProgramDeadline);
    ASSERT_TRUE(all.has_value());
    // The unfinished line waits for its end.
    EXPECT_EQ(all->text, QString::fromUtf8(first));

    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(" port 8081\n2025/01/31 09:05:09 ✅ Ready\n");
    }
    const auto rest = runTask(backend.readLogFrom(path, all->position), kProgramDeadline);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->text, QStringLiteral("2025/01/31 09:05:08 Listening on port 8081\n2025/01/31 09:05:09 ✅ Ready\n"));

    EXPECT_FALSE(runTask(backend.readLogFrom(path + QStringLiteral(".missing"), 0), kProgramDeadline).has_value());
}

// `tasklist` filtered by the image name sees "Sopora Server.exe" while one runs, whoever started it.
TEST(WindowsProcessTable, TasklistSeesTheServerOnlyWhileItRuns) {
    WindowsServerProcess backend;
    EXPECT_FALSE(runTask(backend.isServerRunning(), kProgramDeadline));

    // The real server, beside this program, on a free loopback port of its own configuration.
    const auto port = static_cast<quint16>(sopora::testing::freeTcpPort());
    const QString data = qEnvironmentVariable("PROGRAMDATA") + QStringLiteral("/Sopora");
    ASSERT_TRUE(QDir().mkpath(data));
    {
        QFile config(data + QStringLiteral("/server_config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"({"port":%1})").arg(port).toUtf8());
    }
    QProcess server;
    server.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/Sopora Server.exe"));
    server.start();
    ASSERT_TRUE(server.waitForStarted(30000)) << server.errorString().toStdString();
    EXPECT_TRUE(runTask(backend.isServerRunning(), kProgramDeadline));

    server.kill();
    waitUntil([&] { return server.state() == QProcess::NotRunning; }, 30s);
    EXPECT_FALSE(runTask(backend.isServerRunning(), kProgramDeadline));
}

// The host as Windows reports it: backslash paths, the command line from the system, variable names in any case.
TEST(WindowsHost, AnswersInWindowsTerms) {
    const auto& host = sopora::platform::HostSystem::current();
    EXPECT_EQ(host.conventions().separator, QLatin1Char('\\'));
    EXPECT_EQ(host.conventions().serverExecutableName, QStringLiteral("Sopora Server.exe"));

    const QString exe = host.executablePath();
    EXPECT_TRUE(exe.endsWith(QStringLiteral("\\sopora_desktop_windows_tests.exe"), Qt::CaseInsensitive))
        << exe.toStdString();
    EXPECT_FALSE(exe.contains(QLatin1Char('/'))) << exe.toStdString();
    EXPECT_EQ(host.executableDirectory(), QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    EXPECT_TRUE(host.rawCommandLine().contains(QStringLiteral("sopora_desktop_windows_tests"), Qt::CaseInsensitive));

    const auto upper = host.environmentVariable(QStringLiteral("PROGRAMDATA"));
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(host.environmentVariable(QStringLiteral("ProgramData")), upper);
}

// The boot task through the real process runner: PowerShell (the system folder's recording stand-in) is started by
// its full path, and the elevated script it is handed writes the definition itself, nowhere in the user's temporary
// folder: nothing of this attempt lands there.
TEST(WindowsBootTask, TheElevatedCommandCarriesTheDefinitionAndLeavesNoFileOfTheUsers) {
    QTemporaryDir recordFolder;
    const QString record = QDir::toNativeSeparators(recordFolder.filePath(QStringLiteral("record.txt")));
    const keystal::testing::ScopedEnv recording("SOPORA_STUB_RECORD", record.toUtf8());
    const QDir temp(QDir::tempPath());
    const QStringList before = temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    keystal::LoggerService logger;
    WindowsAutoStart backend(logger);
    const auto outcome =
        runTask(backend.createServerTask(QStringLiteral(R"(C:\Program Files\Sopora\Sopora Server.exe)"), 8090),
                kProgramDeadline);
    EXPECT_TRUE(outcome.created);

    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList started = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(started.size(), 1) << started.join('\n').toStdString();
    const QStringList arguments = started[0].split(QLatin1Char('|'));
    ASSERT_EQ(arguments.size(), 4) << started[0].toStdString();
    EXPECT_EQ(arguments.mid(0, 3), (QStringList{"powershell", "-NoProfile", "-Command"}));
    static const QRegularExpression encoded(QStringLiteral("'-EncodedCommand','([A-Za-z0-9+/=]+)'"));
    const QRegularExpressionMatch match = encoded.match(arguments[3]);
    ASSERT_TRUE(match.hasMatch()) << arguments[3].toStdString();
    const QByteArray utf16 = QByteArray::fromBase64(match.captured(1).toLatin1());
    const QString script = QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2);
    EXPECT_TRUE(script.contains(QStringLiteral("[System.IO.File]::WriteAllText($file, '<?xml")))
        << script.toStdString();
    EXPECT_TRUE(script.contains(QStringLiteral("<Command>C:\\Program Files\\Sopora\\Sopora Server.exe</Command>")));
    EXPECT_FALSE(script.contains(QStringLiteral("$env:"), Qt::CaseInsensitive)) << script.toStdString();
    EXPECT_EQ(temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

namespace {

class Supervisor : public sopora::ServerProcessService {
public:
    using ServerProcessService::ServerProcessService;
    // Still several polls within the 2 seconds a user waits at most.
    void shortenPolling() { _logPollInterval = 300ms; }
};

// A phone's status check; the answer, or nothing when the port does not answer.
QByteArray statusCheck(quint16 port) {
    QTcpSocket phone;
    phone.connectToHost(QHostAddress::LocalHost, port);
    if (!phone.waitForConnected(5000)) {
        return {};
    }
    phone.write("SOPR:1.0:status");
    QByteArray answer;
    while (phone.waitForReadyRead(5000)) {
        answer += phone.readAll();
    }
    return answer;
}

}  // namespace

// Standalone mode with the real "Sopora Server.exe" beside this program: the supervisor starts it, shows its lines
// (emoji and all, from its output pipe), and ends it; a server started by someone else is found in the process
// table, adopted rather than doubled, and asked to stop over TCP. Following an adopted server's log file is left
// to the suites with a scripted `cmd`: Wine's `type` opens a file without sharing it with its writer, so it cannot
// read the log of a server that runs.
TEST(WindowsStandaloneServer, IsStartedFollowedAndStoppedAndARunningOneIsAdopted) {
    const auto port = static_cast<quint16>(sopora::testing::freeTcpPort());
    const QString data = qEnvironmentVariable("PROGRAMDATA") + QStringLiteral("\\Sopora");
    ASSERT_TRUE(QDir().mkpath(data));
    {
        QFile config(data + QStringLiteral("\\server_config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"({"port":%1})").arg(port).toUtf8());
    }
    const QString server =
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/Sopora Server.exe"));
    const QString log = sopora::platform::serverLogFilePath(sopora::platform::HostSystem::current());
    EXPECT_EQ(log, data + QStringLiteral("\\Sopora Server.log"));

    keystal::LoggerService logger;
    keystal::testing::LogRecorder console(logger);
    WindowsServerProcess processTable;
    QStringList lines;
    const auto supervise = [&] {
        auto supervisor = std::make_unique<Supervisor>(logger, server, log, processTable);
        supervisor->shortenPolling();
        supervisor->setPort(port);
        QObject::connect(supervisor.get(), &Supervisor::logStream,
                         [&](const sopora::LogEntryPtr& entry) { lines << entry->message(); });
        return supervisor;
    };
    const auto shown = [&] {
        return lines.join('\n').toStdString() + "\n" + console.messages().join('\n').toStdString();
    };

    {
        auto own = supervise();
        runTask(own->init(), kProgramDeadline);
        runTask(own->startServer(), kProgramDeadline);
        EXPECT_EQ(own->status(), sopora::ServerStatus::running);
        ASSERT_TRUE(waitUntil([&] { return lines.contains(QStringLiteral("Waiting for connections...")); }, 30s))
            << shown();
        EXPECT_TRUE(lines.contains(QStringLiteral("📋 Loaded port %1 from config").arg(port))) << shown();
        EXPECT_EQ(statusCheck(port), QByteArray("SOPR:online\n"));
        runTask(own->stopServer(), kProgramDeadline);
        EXPECT_EQ(own->status(), sopora::ServerStatus::stopped);
        // Asked over TCP, as Windows cannot ask a console program to end: it says so and ends cleanly.
        EXPECT_TRUE(waitUntil([&] { return lines.contains(QStringLiteral("Server stopped (exit code: 0)")); }, 30s))
            << shown();
        EXPECT_TRUE(lines.contains(QStringLiteral("Stop requested via TCP"))) << shown();
        EXPECT_TRUE(statusCheck(port).isEmpty());
        runTask(own->dispose(), kProgramDeadline);
    }

    lines.clear();
    QProcess external;
    external.setProgram(server);
    external.start();
    ASSERT_TRUE(external.waitForStarted(30000));
    ASSERT_TRUE(waitUntil([&] { return statusCheck(port) == "SOPR:online\n"; }, 30s));
    auto adopting = supervise();
    runTask(adopting->init(), kProgramDeadline);
    EXPECT_EQ(adopting->status(), sopora::ServerStatus::running);
    EXPECT_TRUE(lines.contains(QStringLiteral("Server detected as running"))) << shown();
    // Started again, it adopts the running server instead of starting a second.
    runTask(adopting->startServer(), kProgramDeadline);
    EXPECT_TRUE(lines.contains(QStringLiteral("Server is already running"))) << shown();

    runTask(adopting->stopServer(), kProgramDeadline);
    ASSERT_TRUE(waitUntil([&] { return external.state() == QProcess::NotRunning; }, 30s)) << shown();
    EXPECT_EQ(external.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(external.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(external.readAllStandardOutput()).contains(QStringLiteral("Stop requested via TCP")));
    runTask(adopting->dispose(), kProgramDeadline);
}
