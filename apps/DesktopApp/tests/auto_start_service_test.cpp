// Start at log-on and at boot. The Windows backend is asserted argument by argument through a recording
// process runner; the Linux backend writes a real autostart entry in a temporary config folder and asks pkexec
// (recorded, never run) to install the server's unit. No test starts reg, schtasks, powershell or pkexec.

#include "services/auto_start_service.hpp"

#include "core/app_mode_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "platform/linux/linux_auto_start.hpp"
#include "platform/windows/windows_auto_start.hpp"

#include "fake_host_system.hpp"
#include "fake_process_runner.hpp"
#include "test_environment.hpp"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using keystal::testing::LogRecorder;
using keystal::testing::runTask;
using keystal::testing::ScopedEnv;
using sopora::AutoStartService;
using sopora::platform::LinuxAutoStart;
using sopora::platform::WindowsAutoStart;
using sopora::testing::FakeHostSystem;
using sopora::testing::FakeProcessRunner;

namespace {

const QString kRun = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
const QString kApproval = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)";
const QString kExe = R"(C:\Program Files\Sopora\sopora_desktop.exe)";

sopora::platform::ProcessResult exitWith(int code, QByteArray standardError = {}) {
    sopora::platform::ProcessResult result;
    result.exitCode = code;
    result.standardError = std::move(standardError);
    return result;
}

// The eight deletions that clear the current and every earlier value name, Run key first for each.
std::vector<QStringList> cleaningCalls() {
    std::vector<QStringList> calls;
    for (const char* name : {"Sopora", "Sopora Desktop", "SoporaDesktop", "sopora_desktop"}) {
        calls.push_back({"delete", kRun, "/v", name, "/f"});
        calls.push_back({"delete", kApproval, "/v", name, "/f"});
    }
    return calls;
}

std::vector<QStringList> argumentsOf(const std::vector<FakeProcessRunner::Call>& calls) {
    std::vector<QStringList> list;
    for (const auto& call : calls) {
        list.push_back(call.arguments);
    }
    return list;
}

template <typename T>
std::vector<T> concat(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class AutoStartTest : public ::testing::Test {
protected:
    // Standalone detection needs real files, so it runs in a temporary install before the Windows host takes
    // over; the mode stays as detected.
    void makeStandalone() {
        sopora::testing::TempInstall install;
        install.addMarker();
        install.addServer();
        runTask(appMode.init());
        ASSERT_TRUE(appMode.isStandalone());
    }

    std::unique_ptr<AutoStartService> windowsService() {
        return std::make_unique<AutoStartService>(logger, appMode, *prefs, std::make_unique<WindowsAutoStart>(logger));
    }

    FakeProcessRunner runner;
    sopora::platform::ScopedProcessRunner installed{runner};
    keystal::LoggerService logger;
    LogRecorder log{logger};
    keystal::testing::TempPreferenceStore prefs;
    sopora::AppModeService appMode{logger};
    QTemporaryDir temp;
    ScopedEnv tmpdir{"TMPDIR", QFile::encodeName(temp.path())};
    std::optional<FakeHostSystem> host;

    void useWindowsHost(const QString& exe = kExe) { host.emplace(exe, sopora::platform::windowsConventions()); }
};

}  // namespace

TEST_F(AutoStartTest, EmbeddedInitQueriesTheRunValue) {
    useWindowsHost();
    for (const int exitCode : {0, 1}) {
        SCOPED_TRACE(exitCode);
        runner.clearCalls();
        log.clear();
        runner.queueResult("reg", exitWith(exitCode));
        auto service = windowsService();
        runTask(service->init());
        EXPECT_EQ(service->isEnabled(), exitCode == 0);
        EXPECT_EQ(argumentsOf(runner.callsOf("reg")),
                  (std::vector<QStringList>{{"query", kRun, "/v", "sopora_desktop"}}));
        EXPECT_EQ(log.messages(), QStringList{exitCode == 0 ? "✅ AutoStartService initialized (auto-start: enabled)"
                                                            : "✅ AutoStartService initialized (auto-start: disabled)"});
    }
}

TEST_F(AutoStartTest, EmbeddedEnableCleansThenWritesTheQuotedMinimizedCommandAndItsApproval) {
    useWindowsHost();
    auto service = windowsService();
    EXPECT_TRUE(runTask(service->enable()));
    EXPECT_TRUE(service->isEnabled());

    const auto expected = concat(
        cleaningCalls(),
        {
            {"add", kRun, "/v", "sopora_desktop", "/t", "REG_SZ", "/d",
             R"("C:\Program Files\Sopora\sopora_desktop.exe" --minimized)", "/f"},
            {"add", kApproval, "/v", "sopora_desktop", "/t", "REG_BINARY", "/d", "020000000000000000000000", "/f"},
        });
    EXPECT_EQ(argumentsOf(runner.calls()), expected);
    for (const auto& call : runner.calls()) {
        EXPECT_EQ(call.program, "reg");
        EXPECT_EQ(call.kind, FakeProcessRunner::Kind::run) << "every program is awaited";
    }
    EXPECT_EQ(log.messages().last(), "🚀 Auto-start enabled");
}

TEST_F(AutoStartTest, AFailedRunValueIsNotReportedAsEnabled) {
    useWindowsHost();
    for (int i = 0; i < 8; ++i) {
        runner.queueResult("reg", exitWith(i % 2));  // cleaning: outcomes not looked at
    }
    runner.queueResult("reg", exitWith(1));
    auto service = windowsService();
    EXPECT_FALSE(runTask(service->enable()));
    EXPECT_FALSE(service->isEnabled());
    EXPECT_EQ(runner.calls().size(), 9u) << "no approval value without the Run value";
    EXPECT_EQ(log.messages().last(), "⚠️ Auto-start could not be enabled");

    // Without reg at all, every step answers false and nothing escapes.
    runner.failToStart("reg");
    runTask(service->init());
    EXPECT_FALSE(service->isEnabled());
    EXPECT_FALSE(runTask(service->enable()));
}

TEST_F(AutoStartTest, APackagedInstallationOnlyCleansAndReportsEnabled) {
    useWindowsHost(R"(C:\Program Files\WindowsApps\Sopora_2.2.0_x64\sopora_desktop.exe)");
    auto service = windowsService();
    runTask(service->init());
    EXPECT_TRUE(service->isEnabled());
    EXPECT_EQ(argumentsOf(runner.calls()), cleaningCalls());
    EXPECT_EQ(log.messages(), QStringList{"✅ AutoStartService initialized (MSIX startup task)"});

    runner.clearCalls();
    EXPECT_TRUE(runTask(service->enable()));
    EXPECT_TRUE(runner.calls().empty());

    // The rule is case-sensitive.
    useWindowsHost(R"(C:\windowsapps\sopora_desktop.exe)");
    runner.queueResult("reg", exitWith(1));
    auto other = windowsService();
    runTask(other->init());
    EXPECT_EQ(log.messages().last(), "✅ AutoStartService initialized (auto-start: disabled)");
}

TEST_F(AutoStartTest, StandaloneFirstStartCreatesTheRunValueAndStoresTheChoice) {
    makeStandalone();
    useWindowsHost();
    runner.queueResult("schtasks", exitWith(1));
    runner.queueResult("reg", exitWith(1));  // query: no Run value yet
    auto service = windowsService();
    runTask(service->init());

    EXPECT_FALSE(service->isEnabled());
    EXPECT_TRUE(service->guiAutoStartEnabled());
    EXPECT_EQ(prefs->getBool("gui_autostart_enabled"), true);
    EXPECT_EQ(argumentsOf(runner.callsOf("schtasks")), (std::vector<QStringList>{{"/Query", "/TN", "Sopora Server"}}));
    const auto reg = argumentsOf(runner.callsOf("reg"));
    ASSERT_EQ(reg.size(), 11u);
    EXPECT_EQ(reg[0], (QStringList{"query", kRun, "/v", "sopora_desktop"}));
    EXPECT_EQ(reg[9][0], "add");
    EXPECT_EQ(reg[10][1], kApproval);

    // A switched-off choice is respected: the Run value is not recreated.
    prefs->setBool("gui_autostart_enabled", false);
    runner.clearCalls();
    runner.queueResult("reg", exitWith(1));
    auto again = windowsService();
    runTask(again->init());
    EXPECT_EQ(runner.callsOf("reg").size(), 1u);
    EXPECT_FALSE(again->guiAutoStartEnabled());
}

TEST_F(AutoStartTest, DisablingTheGuiEntryDeletesBothValuesAndAlwaysStoresTheChoice) {
    useWindowsHost();
    auto service = windowsService();
    EXPECT_TRUE(runTask(service->disableGuiAutoStart()));
    EXPECT_FALSE(service->guiAutoStartEnabled());
    EXPECT_EQ(argumentsOf(runner.calls()),
              (std::vector<QStringList>{{"delete", kRun, "/v", "sopora_desktop", "/f"},
                                        {"delete", kApproval, "/v", "sopora_desktop", "/f"}}));
    EXPECT_EQ(prefs->getBool("gui_autostart_enabled"), false);

    // Already gone: the deletion fails, the call answers false, the choice is still stored.
    prefs->setBool("gui_autostart_enabled", true);
    runner.queueResult("reg", exitWith(1));
    EXPECT_FALSE(runTask(service->disableGuiAutoStart()));
    EXPECT_TRUE(service->guiAutoStartEnabled());
    EXPECT_EQ(prefs->getBool("gui_autostart_enabled"), false);
}

TEST_F(AutoStartTest, StandaloneEnableCreatesTheBootTaskThroughAnElevatedSchtasks) {
    makeStandalone();
    useWindowsHost(R"(C:\R&D <lab>\Sopora\sopora_desktop.exe)");
    runner.queueResult("schtasks", exitWith(1));
    const QString taskFile = temp.filePath("sopora_task.xml");
    QByteArray written;
    runner.onRun = [&](const FakeProcessRunner::Call& call) {
        if (call.program == "powershell") {
            QFile file(taskFile);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the definition exists while schtasks runs";
            written = file.readAll();
        }
    };
    auto service = windowsService();
    EXPECT_TRUE(runTask(service->enable()));
    EXPECT_TRUE(service->isEnabled());

    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].program, "powershell");
    const QString windowsPath = QString(taskFile).replace('/', '\\');
    EXPECT_EQ(calls[1].arguments,
              (QStringList{"-Command", "Start-Process schtasks -ArgumentList '/Create /TN \"Sopora Server\" /XML \"" +
                                           windowsPath + "\" /F' -Verb RunAs -Wait"}));
    EXPECT_FALSE(QFileInfo::exists(taskFile)) << "the temporary definition is deleted";
    EXPECT_EQ(log.messages().mid(log.messages().size() - 2),
              (QStringList{"✅ Windows startup task created", "🚀 Auto-start enabled"}));

    // UTF-16 as its prolog says, with the path escaped for XML; no server exists, so the path beside the app.
    ASSERT_TRUE(written.startsWith("\xFF\xFE"));
    const QString xml =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(written.constData() + 2), (written.size() - 2) / 2);
    EXPECT_TRUE(
        xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.2\" "
                       "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"));
    EXPECT_TRUE(xml.contains("      <Command>C:\\R&amp;D &lt;lab&gt;\\Sopora\\Sopora Server.exe</Command>\n"));
    for (const char* element :
         {"<BootTrigger>\n      <Enabled>true</Enabled>", "<Principal id=\"Author\">", "<LogonType>S4U</LogonType>",
          "<RunLevel>HighestAvailable</RunLevel>", "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
          "<AllowHardTerminate>false</AllowHardTerminate>", "<RestartOnIdle>false</RestartOnIdle>"}) {
        EXPECT_TRUE(xml.contains(element)) << element;
    }
}

TEST_F(AutoStartTest, TheBootTaskIsNotRecreatedAndARefusedElevationIsAWarning) {
    makeStandalone();
    useWindowsHost();
    auto service = windowsService();
    EXPECT_TRUE(runTask(service->enable()));  // schtasks /Query answers 0: the task exists
    EXPECT_EQ(runner.calls().size(), 1u);
    EXPECT_TRUE(QDir(temp.path()).isEmpty());

    runner.clearCalls();
    log.clear();
    runner.queueResult("schtasks", exitWith(1));
    runner.queueResult("powershell", exitWith(1, "The operation was canceled by the user."));
    EXPECT_FALSE(runTask(service->enable()));
    EXPECT_EQ(log.messages(),
              (QStringList{"⚠️ Failed to create startup task: The operation was canceled by the user.",
                           "⚠️ Auto-start could not be enabled"}));

    log.clear();
    runner.queueResult("schtasks", exitWith(1));
    runner.failToStart("powershell");
    EXPECT_FALSE(runTask(service->enable()));
    EXPECT_EQ(log.messages().first(), "⚠️ Error creating startup task: Cannot start powershell: not found");
    EXPECT_TRUE(QDir(temp.path()).isEmpty()) << "nothing is left behind";
}

TEST(WindowsAutoStartCommand, AQuoteInTheTemporaryPathStaysInsideThePowerShellString) {
    EXPECT_EQ(WindowsAutoStart::elevatedCreateCommand(R"(C:\Users\O'Neill\AppData\Local\Temp\sopora_task.xml)"),
              "Start-Process schtasks -ArgumentList '/Create /TN \"Sopora Server\" /XML "
              "\"C:\\Users\\O''Neill\\AppData\\Local\\Temp\\sopora_task.xml\" /F' -Verb RunAs -Wait");
}

TEST(AutoStartServerPath, BesideTheAppThenInItsServerFolderElseBeside) {
    struct Probe : AutoStartService {
        using AutoStartService::_serverExePath;
    };
    sopora::testing::TempInstall install;
    const QString beside = install.directory() + "/Sopora Server";
    EXPECT_EQ(Probe::_serverExePath(), beside);
    install.addFile("server/Sopora Server");
    EXPECT_EQ(Probe::_serverExePath(), install.directory() + "/server/Sopora Server");
    install.addServer();
    EXPECT_EQ(Probe::_serverExePath(), beside);
}

TEST_F(AutoStartTest, LinuxLogOnEntryIsAnXdgAutostartFileWithTheQuotedPath) {
    QTemporaryDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    host.emplace(R"(/opt/My "Apps"/$HOME/sopora_desktop)");
    AutoStartService service(logger, appMode, *prefs, std::make_unique<LinuxAutoStart>(logger));

    runTask(service.init());
    EXPECT_FALSE(service.isEnabled());
    EXPECT_TRUE(runTask(service.enable()));
    const QString path = config.filePath("autostart/sopora_desktop.desktop");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\nType=Application\n"));
    // Inside quotes ", ` , $ and \ are escaped, and the value level doubles the backslashes.
    EXPECT_TRUE(entry.contains(R"(Exec="/opt/My \\"Apps\\"/\\$HOME/sopora_desktop" --minimized)"
                               "\n"))
        << entry.toStdString();
    EXPECT_TRUE(runner.calls().empty()) << "no program is involved";

    runTask(service.init());
    EXPECT_TRUE(service.isEnabled());
    EXPECT_TRUE(runTask(service.disableGuiAutoStart()));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(runTask(service.disableGuiAutoStart()));
}

TEST_F(AutoStartTest, LinuxBootStartInstallsAndEnablesTheServerUnitThroughPkexec) {
    makeStandalone();
    host.emplace("/opt/sopora 100%/sopora_desktop");
    host->setEnvironmentVariable("PROGRAMDATA", "/var/lib/sopora data");
    runner.queueResult("systemctl", exitWith(1));  // is-enabled: not yet
    QString unit;
    runner.onRun = [&](const FakeProcessRunner::Call& call) {
        if (call.program == "pkexec" && call.arguments.value(0) == "install") {
            QFile file(call.arguments.value(3));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            unit = QString::fromUtf8(file.readAll());
        }
    };
    AutoStartService service(logger, appMode, *prefs, std::make_unique<LinuxAutoStart>(logger));
    EXPECT_TRUE(runTask(service.enable()));

    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].program, "systemctl");
    EXPECT_EQ(calls[0].arguments, (QStringList{"is-enabled", "sopora-server.service"}));
    EXPECT_EQ(calls[1].program, "getent");
    EXPECT_EQ(calls[1].arguments, (QStringList{"passwd", "_sopora"}));
    EXPECT_EQ(calls[2].program, "pkexec");
    ASSERT_EQ(calls[2].arguments.size(), 5);
    EXPECT_EQ(calls[2].arguments.mid(0, 3), (QStringList{"install", "-m", "0644"}));
    EXPECT_EQ(calls[2].arguments[4], "/etc/systemd/system/sopora-server.service");
    EXPECT_FALSE(QFileInfo::exists(calls[2].arguments[3])) << "the unit's temporary copy is removed";
    EXPECT_EQ(calls[3].program, "pkexec");
    EXPECT_EQ(calls[3].arguments, (QStringList{"systemctl", "enable", "sopora-server.service"}));
    EXPECT_EQ(unit, LinuxAutoStart::unitText("/opt/sopora 100%/Sopora Server", "/var/lib/sopora data"));

    // A refused prompt stops before enabling.
    runner.clearCalls();
    runner.queueResult("systemctl", exitWith(1));
    runner.queueResult("pkexec", exitWith(126, "Not authorized"));
    EXPECT_FALSE(runTask(service.enable()));
    EXPECT_EQ(runner.callsOf("pkexec").size(), 1u);
    EXPECT_TRUE(log.messages().contains("⚠️ Failed to create startup task: Not authorized"));
}

TEST_F(AutoStartTest, LinuxBootStartWithoutThePackagesSystemUserAsksForNothing) {
    makeStandalone();
    host.emplace("/home/me/sopora/build/bin/sopora_desktop");
    runner.queueResult("systemctl", exitWith(1));
    runner.queueResult("getent", exitWith(2));  // no such user
    AutoStartService service(logger, appMode, *prefs, std::make_unique<LinuxAutoStart>(logger));

    EXPECT_FALSE(runTask(service.enable()));
    EXPECT_FALSE(service.isEnabled());
    EXPECT_TRUE(runner.callsOf("pkexec").empty()) << "no prompt for a unit that could never start";
    EXPECT_TRUE(log.messages().contains(
        "⚠️ Failed to create startup task: the system user _sopora is missing; install the sopora package first"));
}

// The unit the desktop installs is the package's unit: the same sandbox and system user, with only the server's
// path and, when the desktop keeps the server's files elsewhere, that folder in place of the state folder.
TEST(LinuxServerUnit, IsThePackagesUnitWithTheServerPathAndDataFolder) {
    struct Case {
        QString serverPath;
        QString programData;
        QString execStart;
        QStringList dataLines;
    };
    const Case cases[] = {
        {"/usr/lib/sopora/Sopora Server",
         "",
         R"(ExecStart="/usr/lib/sopora/Sopora Server")",
         {"Environment=PROGRAMDATA=/var/lib/sopora"}},
        {"/opt/sopora 100%/Sopora Server",
         "/var/lib/sopora data",
         R"(ExecStart="/opt/sopora 100%%/Sopora Server")",
         {R"(Environment="PROGRAMDATA=/var/lib/sopora data")", R"(ReadWritePaths="-/var/lib/sopora data/Sopora")"}},
        // A backslash is escaped, never read as a back-reference of the replacement.
        {R"(/srv/a"b\1/Sopora Server)",
         R"(/srv/d\1)",
         R"(ExecStart="/srv/a\"b\\1/Sopora Server")",
         {R"(Environment="PROGRAMDATA=/srv/d\\1")", R"(ReadWritePaths="-/srv/d\\1/Sopora")"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverPath.toStdString());
        const QString unit = LinuxAutoStart::unitText(c.serverPath, c.programData);
        const QStringList lines = unit.split('\n');
        EXPECT_EQ(lines.filter(QRegularExpression("^ExecStart=")), QStringList{c.execStart});
        EXPECT_EQ(lines.filter(QRegularExpression("^(Environment=|ReadWritePaths=)")), c.dataLines);
        EXPECT_FALSE(unit.contains("@SERVER_EXEC@"));
        for (const char* line :
             {"User=_sopora", "StateDirectory=sopora", "NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=yes",
              "PrivateTmp=yes", "Restart=on-failure", "CapabilityBoundingSet=", "WantedBy=multi-user.target"}) {
            EXPECT_TRUE(lines.contains(line)) << line;
        }
    }
}
