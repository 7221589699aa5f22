// Start at log-on and at boot. The Windows backend is asserted argument by argument through a recording
// process runner; the Linux backend writes a real autostart entry in a temporary config folder and asks pkexec
// (recorded, never run) to install the server's unit. No test starts reg, schtasks, powershell or pkexec.

#include "services/auto_start_service.hpp"

#include "core/app_mode_service.hpp"
#include "fake_host_system.hpp"
#include "fake_process_runner.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "platform/linux/linux_auto_start.hpp"
#include "platform/windows/windows_auto_start.hpp"
#include "services/settings_service.hpp"
#include "test_environment.hpp"

#include <QDir>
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

// Raw strings keep each backslash single, so these values compare equal to the key arguments
// exactly as reg receives them. Both keys lie under HKCU, the current user's hive.
const QString kRun = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
const QString kApproval = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)";
const QString kExe = R"(C:\Program Files\Sopora\sopora_desktop.exe)";

// Only the exit code and the error text are set. A test that needs program output, such as a
// firewall's status, assigns standardOutput on the returned value afterwards.
sopora::platform::ProcessResult exitWith(int code, QByteArray standardError = {}) {
    sopora::platform::ProcessResult result;
    result.exitCode = code;
    result.standardError = std::move(standardError);
    return result;
}

// The eight deletions that clear the current and every earlier value name, Run key first for each.
std::vector<QStringList> cleaningCalls() {
    // Four names with two keys each give eight calls. The tests compare whole lists, so the order
    // of names and keys here is part of what is asserted: a backend that deleted the same values
    // in another order would fail.
    std::vector<QStringList> calls;
    for (const char* name : {"Sopora", "Sopora Desktop", "SoporaDesktop", "sopora_desktop"}) {
        calls.push_back({"delete", kRun, "/v", name, "/f"});
        calls.push_back({"delete", kApproval, "/v", name, "/f"});
    }
    return calls;
}

// The script that `powershell -NoProfile -Command <arguments>` runs elevated, decoded from its base64.
QString elevatedScriptOf(const QStringList& arguments) {
    // EXPECT is used rather than ASSERT because the function returns a value, and gtest's ASSERT
    // macros only compile in functions returning void. After a failure the code therefore runs on,
    // and each later step has to cope with missing input.
    EXPECT_EQ(arguments.mid(0, 2), (QStringList{"-NoProfile", "-Command"}));
    // Anchored at both ends, so any extra text around the expected command fails the match. The
    // single capture admits only base64 characters, which is how the tests know that no path or
    // quote reaches the outer command line.
    static const QRegularExpression shape(
        "^\\$ErrorActionPreference = 'Stop'; \\$p = Start-Process -FilePath \\(Join-Path "
        "\\(\\[Environment\\]::SystemDirectory\\) 'WindowsPowerShell\\\\v1\\.0\\\\powershell\\.exe'\\) -ArgumentList "
        "'-NoProfile','-NonInteractive','-EncodedCommand','([A-Za-z0-9+/=]+)' "
        "-Verb RunAs -Wait -PassThru; exit \\$p\\.ExitCode$");
    // value(2) yields an empty string when the list is too short, where operator[] would be out of
    // range.
    const QRegularExpressionMatch match = shape.match(arguments.value(2));
    EXPECT_TRUE(match.hasMatch()) << arguments.value(2).toStdString();
    // -EncodedCommand takes the base64 of UTF-16 little-endian text, so the bytes are
    // reinterpreted as 16-bit units and the byte count is halved: 10 bytes are 5 units. This
    // relies on a little-endian host. Without a match the capture is empty and so is the returned
    // script.
    const QByteArray utf16 = QByteArray::fromBase64(match.captured(1).toLatin1());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2);
}

// The lines that replace the firewall rule: the old one by name first, so the rules never double.
QString ruleLines(const QString& server, int port) {
    // The port fills %1 first and the path fills %2 last, so a percent sign in the path is not
    // taken for a marker. The path goes in as given, without doubling apostrophes, so callers pass
    // paths that have none. Exit code 2 tells "the rule failed" apart from the 1 that means the
    // task itself was not created.
    return QStringLiteral(
               "try {\n"
               "  Get-NetFirewallRule -DisplayName 'Sopora Server' -ErrorAction SilentlyContinue | "
               "Remove-NetFirewallRule\n"
               "  New-NetFirewallRule -DisplayName 'Sopora Server' -Direction Inbound -Action Allow -Protocol TCP "
               "-LocalPort %1 -Program '%2' -RemoteAddress LocalSubnet -Profile Any | Out-Null\n"
               "} catch { exit 2 }\n")
        .arg(port)
        .arg(server);
}

// The program name is dropped. Callers either filter with callsOf(program) first or check the
// program separately, since equal arguments alone do not prove that the right program was started.
std::vector<QStringList> argumentsOf(const std::vector<FakeProcessRunner::Call>& calls) {
    std::vector<QStringList> list;
    for (const auto& call : calls) {
        list.push_back(call.arguments);
    }
    return list;
}

// T is deduced from the first argument alone, because a braced list takes no part in deduction.
// That is what lets a test pass a plain initializer list as the second argument. The first vector
// is taken by value and extended, so the caller's own list is untouched.
template <typename T>
std::vector<T> concat(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Members are built in the order written and destroyed in reverse, and several depend on that: the
// runner exists before it is installed and outlives the installation, the logger precedes all that
// takes it, and the temporary folder precedes the variables that hold its path. A test that does
// not call makeStandalone leaves the mode uninitialised, and the service then behaves as embedded.
class AutoStartTest : public ::testing::Test {
protected:
    // Standalone detection needs real files, so it runs in a temporary install before the Windows host takes
    // over; the mode stays as detected.
    void makeStandalone() {
        // The install lives only in this scope and is gone before useWindowsHost creates its host.
        // The detected mode stays in appMode, so this has to be called before the host is set. The
        // ASSERT below leaves only this helper, not the calling test.
        sopora::testing::TempInstall install;
        install.addMarker();
        install.addServer();
        runTask(appMode.init());
        ASSERT_TRUE(appMode.isStandalone());
    }

    // Services made here share the fixture's backend, mode and preference store, so a second
    // service sees the choices a first one stored, as after a restart. The port is written again
    // on each call, so a test that wants another port has to set it afterwards.
    std::unique_ptr<AutoStartService> windowsService() {
        // The port the boot start's firewall rule admits.
        prefs->setInt(sopora::SettingsService::kPortKey, 8090);
        return std::make_unique<AutoStartService>(logger, appMode, *prefs, windowsBackend);
    }

    // Replaces process starting for the whole life of the fixture. A call for which no result was
    // queued answers exit code 0, so tests queue results only where a program should report
    // something else.
    FakeProcessRunner runner;
    sopora::platform::ScopedProcessRunner installed{runner};
    keystal::LoggerService logger;
    LogRecorder log{logger};
    WindowsAutoStart windowsBackend{logger};
    keystal::testing::TempPreferenceStore prefs;
    sopora::AppModeService appMode{logger};
    // Both variables below point the process's temporary folder here, so a test can prove that
    // nothing was written or left behind by checking that this folder is empty.
    QTemporaryDir temp;
    ScopedEnv tmpdir{"TMPDIR", QFile::encodeName(temp.path())};
    // Windows takes its temporary folder from TMP (then TEMP).
    ScopedEnv tmp{"TMP", QFile::encodeName(QDir::toNativeSeparators(temp.path()))};
    // Optional because makeStandalone needs the host of its temporary install first. emplace
    // destroys a previous host before it builds the next, so a test may switch hosts midway
    // without two of them overlapping.
    std::optional<FakeHostSystem> host;

    void useWindowsHost(const QString& exe = kExe) { host.emplace(exe, sopora::platform::windowsConventions()); }
};

}  // namespace

// The exit code of reg query is the whole answer: 0 means the value exists and auto-start is on, 1
// means it is off. Init only reads here; the exact one-element call list shows that it neither
// cleans nor writes.
TEST_F(AutoStartTest, EmbeddedInitQueriesTheRunValue) {
    useWindowsHost();
    for (const int exitCode : {0, 1}) {
        SCOPED_TRACE(exitCode);
        // Both rounds share the fixture, so the calls and messages of the first are dropped, or
        // the exact comparisons below would see two of each in the second.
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

// The order matters: the cleaning also deletes sopora_desktop, the very name that is then written,
// so adding before cleaning would erase the new entry. Eight deletions and two additions make ten
// calls. The path is quoted inside the value because it contains a space and is followed by an
// argument.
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
    // The argument lists above leave out the program, so it is checked here for each call.
    for (const auto& call : runner.calls()) {
        EXPECT_EQ(call.program, "reg");
        EXPECT_EQ(call.kind, FakeProcessRunner::Kind::run) << "every program is awaited";
    }
    EXPECT_EQ(log.messages().last(), "🚀 Auto-start enabled");
}

TEST_F(AutoStartTest, AFailedRunValueIsNotReportedAsEnabled) {
    useWindowsHost();
    // These eight results, alternating 0 and 1, meet the eight deletions. Were a failed deletion
    // to stop the work, the call count of nine below could not be reached.
    for (int i = 0; i < 8; ++i) {
        runner.queueResult("reg", exitWith(i % 2));  // cleaning: outcomes not looked at
    }
    // The ninth result meets the first addition, the Run value. Its failure ends the work, so the
    // approval value is not attempted: 8 + 1 = 9 calls.
    runner.queueResult("reg", exitWith(1));
    auto service = windowsService();
    EXPECT_FALSE(runTask(service->enable()));
    EXPECT_FALSE(service->isEnabled());
    EXPECT_EQ(runner.calls().size(), 9u) << "no approval value without the Run value";
    EXPECT_EQ(log.messages().last(), "⚠️ Auto-start could not be enabled");

    // Without reg at all, every step answers false and nothing escapes; each failed step is a warning.
    runner.failToStart("reg");
    log.clear();
    runTask(service->init());
    EXPECT_FALSE(service->isEnabled());
    EXPECT_FALSE(runTask(service->enable()));
    const auto steps = log.startingWith("⚠️ Auto-start step failed: ");
    // Checked before the loop, because a loop over an empty list would pass without testing a
    // single level.
    ASSERT_FALSE(steps.empty()) << log.messages().join('\n').toStdString();
    for (const auto& record : steps) {
        EXPECT_EQ(record.level, keystal::LogLevel::warning) << record.message.toStdString();
    }
}

// An app under WindowsApps is started by its package's startup task, so a Run value would start it
// a second time. Init therefore only deletes leftovers, makes no query and reports enabled.
TEST_F(AutoStartTest, APackagedInstallationOnlyCleansAndReportsEnabled) {
    useWindowsHost(R"(C:\Program Files\WindowsApps\Sopora_2.2.0_x64\sopora_desktop.exe)");
    auto service = windowsService();
    runTask(service->init());
    EXPECT_TRUE(service->isEnabled());
    EXPECT_EQ(argumentsOf(runner.calls()), cleaningCalls());
    EXPECT_EQ(log.messages(), QStringList{"✅ AutoStartService initialized (MSIX startup task)"});

    // With the package's task in charge, enable has nothing to do and succeeds without starting a
    // program.
    runner.clearCalls();
    EXPECT_TRUE(runTask(service->enable()));
    EXPECT_TRUE(runner.calls().empty());

    // The rule is case-sensitive.
    useWindowsHost(R"(C:\windowsapps\sopora_desktop.exe)");
    // Under the lower-case folder the service takes the ordinary path again: it queries the Run
    // value, and the queued 1 makes it report disabled.
    runner.queueResult("reg", exitWith(1));
    auto other = windowsService();
    runTask(other->init());
    EXPECT_EQ(log.messages().last(), "✅ AutoStartService initialized (auto-start: disabled)");
}

// In standalone mode two switches exist side by side: isEnabled follows the server's boot task,
// guiAutoStartEnabled the app's own log-on entry. Here neither exists and no choice is stored, so
// init creates the log-on entry by itself, but leaves the boot task alone, since it only queries
// schtasks.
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
    // One query, eight deletions and two additions make 11 calls, so index 9 is the Run value and
    // index 10 its approval. ASSERT protects the indexing that follows.
    ASSERT_EQ(reg.size(), 11u);
    EXPECT_EQ(reg[0], (QStringList{"query", kRun, "/v", "sopora_desktop"}));
    EXPECT_EQ(reg[9][0], "add");
    EXPECT_EQ(reg[10][1], kApproval);

    // A switched-off choice is respected: the Run value is not recreated.
    prefs->setBool("gui_autostart_enabled", false);
    runner.clearCalls();
    // The Run value is missing again, as on the first start; the only difference is the stored
    // false. The single reg call counted below is the query, so nothing was cleaned or written.
    runner.queueResult("reg", exitWith(1));
    auto again = windowsService();
    runTask(again->init());
    EXPECT_EQ(runner.callsOf("reg").size(), 1u);
    EXPECT_FALSE(again->guiAutoStartEnabled());
}

// Switching off deletes only the current name under both keys, two calls, unlike enabling, which
// clears the earlier names as well.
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
    // One failure is queued, so it meets the first deletion, that of the Run value, and makes the
    // whole call answer false. The getter and the preference then differ: the getter still says
    // true, while the store keeps the user's choice, false, for the next start.
    EXPECT_FALSE(runTask(service->disableGuiAutoStart()));
    EXPECT_TRUE(service->guiAutoStartEnabled());
    EXPECT_EQ(prefs->getBool("gui_autostart_enabled"), false);
}

// The folder name holds &, < and > so that one path exercises both the XML escaping in the task
// definition and the plain quoting in the firewall rule.
TEST_F(AutoStartTest, StandaloneEnableCreatesTheBootTaskThroughAnElevatedSchtasks) {
    makeStandalone();
    useWindowsHost(R"(C:\R&D <lab>\Sopora\sopora_desktop.exe)");
    // The task query has to report "not there", otherwise enable would find the task and stop
    // after one call.
    runner.queueResult("schtasks", exitWith(1));
    auto service = windowsService();
    EXPECT_TRUE(runTask(service->enable()));
    EXPECT_TRUE(service->isEnabled());

    const auto calls = runner.calls();
    // The first call is the schtasks query, which needs no elevation; the second is the single
    // elevated powershell. One prompt thus covers both the task and the firewall rule.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].program, "powershell");
    // One elevation writes the definition where only it can, registers the task from there and removes it, then
    // replaces the firewall rule for the configured port, scoped to the server and the local subnet; the paths
    // stand in single-quoted literals.
    const QString script = elevatedScriptOf(calls[1].arguments);
    // Built by the backend itself, so the comparison below covers only how the definition is
    // embedded; its content is checked further down. The path has no apostrophe, so the text
    // stands in the script unchanged.
    const QString xml = WindowsAutoStart::taskXml(R"(C:\R&D <lab>\Sopora\Sopora Server.exe)");
    // The order is asserted as a whole. The folder gets its restricted rights at creation, not
    // afterwards, and an existing folder ends the script with 1. The folder is removed before
    // schtasks' result is examined, so a failed registration leaves no file either. Only then does
    // the firewall part run, which gives the exit codes their meaning: 1 for no task, 2 for a task
    // without a rule, 0 for both.
    EXPECT_EQ(script,
              "$ErrorActionPreference = 'Stop'\n"
              "$folder = Join-Path ([Environment]::GetFolderPath('Windows')) "
              "('Temp\\sopora-' + [guid]::NewGuid().ToString('N'))\n"
              "$rights = New-Object System.Security.AccessControl.DirectorySecurity\n"
              "$rights.SetAccessRuleProtection($true, $false)\n"
              "foreach ($sid in 'S-1-5-18', 'S-1-5-32-544') {\n"
              "  $rights.AddAccessRule((New-Object System.Security.AccessControl.FileSystemAccessRule("
              "(New-Object System.Security.Principal.SecurityIdentifier $sid), 'FullControl', "
              "'ContainerInherit, ObjectInherit', 'None', 'Allow')))\n"
              "}\n"
              "if (Test-Path -LiteralPath $folder) { exit 1 }\n"
              "$null = [System.IO.Directory]::CreateDirectory($folder, $rights)\n"
              "$file = Join-Path $folder 'sopora_task.xml'\n"
              "[System.IO.File]::WriteAllText($file, '" +
                  xml +
                  "', [System.Text.Encoding]::Unicode)\n"
                  "& (Join-Path ([Environment]::SystemDirectory) 'schtasks.exe') /Create /TN 'Sopora Server' "
                  "/XML $file /F\n"
                  "$created = $LASTEXITCODE\n"
                  "Remove-Item -LiteralPath $folder -Recurse -Force\n"
                  "if ($created -ne 0) { exit 1 }\n" +
                  ruleLines(R"(C:\R&D <lab>\Sopora\Sopora Server.exe)", 8090) + "exit 0\n");
    // Nothing of the user's holds the definition: no temporary file, and no path of the user's in the script.
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
    // Compared without regard to case, because PowerShell ignores case in variable and method
    // names. The Temp folder the script does use lies under the Windows folder, not under the
    // user's profile.
    for (const char* userFolder : {"$env:", "GetTempPath", "%TEMP%", "AppData"}) {
        EXPECT_FALSE(script.contains(userFolder, Qt::CaseInsensitive)) << userFolder;
    }
    // The source list is empty on Windows: the rule itself says LocalSubnet, so there are no
    // addresses to record. On Linux the subnets are part of the record.
    EXPECT_EQ(service->firewallRule(), (sopora::platform::FirewallRule{"windows", 8090, {}}));
    EXPECT_EQ(log.messages().mid(log.messages().size() - 2),
              (QStringList{"✅ Windows startup task created, firewall open for TCP port 8090 from the local subnet",
                           "🚀 Auto-start enabled"}));

    // The definition, with the path escaped for XML; no server exists, so the path beside the app.
    EXPECT_TRUE(
        xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.2\" "
                       "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"));
    EXPECT_TRUE(xml.contains("      <Command>C:\\R&amp;D &lt;lab&gt;\\Sopora\\Sopora Server.exe</Command>\n"));
    // Matched as plain text, so the first entry also fixes line break and indentation. PT0S
    // switches off the scheduler's limit on run time, which would otherwise end a server that is
    // meant to run on from boot.
    for (const char* element :
         {"<BootTrigger>\n      <Enabled>true</Enabled>", "<Principal id=\"Author\">", "<LogonType>S4U</LogonType>",
          "<RunLevel>HighestAvailable</RunLevel>", "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
          "<AllowHardTerminate>false</AllowHardTerminate>", "<RestartOnIdle>false</RestartOnIdle>"}) {
        EXPECT_TRUE(xml.contains(element)) << element;
    }
}

// Three outcomes of enable: the task exists and one query suffices; the elevated process runs but
// exits with 1, and its error text goes into the warning; powershell does not start at all, which
// is logged in other words.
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
    // Each enable queries the task anew, so the "not there" answer has to be queued again for this
    // attempt.
    runner.queueResult("schtasks", exitWith(1));
    runner.failToStart("powershell");
    EXPECT_FALSE(runTask(service->enable()));
    EXPECT_EQ(log.messages().first(), "⚠️ Error creating startup task: Cannot start powershell: not found");
    EXPECT_TRUE(QDir(temp.path()).isEmpty()) << "nothing is left behind";
}

// Inside a single-quoted PowerShell literal two apostrophes stand for one, so O'Neill has to
// appear as O''Neill. The path occurs twice, in the task definition and in the firewall rule, and
// both places are checked. No fixture is needed, as the functions called are static and only build
// text.
TEST(WindowsAutoStartCommand, AQuoteInAPathStaysInsideItsPowerShellString) {
    const QString script = WindowsAutoStart::createScript(R"(C:\Users\O'Neill\Sopora\Sopora Server.exe)", 8081);
    EXPECT_TRUE(script.contains(R"(<Command>C:\Users\O''Neill\Sopora\Sopora Server.exe</Command>)"));
    EXPECT_TRUE(script.contains(R"(-Program 'C:\Users\O''Neill\Sopora\Sopora Server.exe' -RemoteAddress)"));
    // The elevated process gets the script encoded: its command line holds nothing but base64.
    const QString command = WindowsAutoStart::elevatedCommand(script);
    // The argument list is put together as the runner would receive it, so the same decoder serves
    // here. It also shows that the error-handling line is added by elevatedCommand, not by
    // createScript.
    EXPECT_EQ(elevatedScriptOf({"-NoProfile", "-Command", command}), "$ErrorActionPreference = 'Stop'\n" + script);
    EXPECT_FALSE(command.contains("Neill"));
}

// The stored record decides everything here: without one, followPort does nothing; with one, it
// changes the rule only if the port differs, and it updates the record only once that succeeded.
TEST_F(AutoStartTest, TheFirewallRuleFollowsThePortAndGoesWithTheBootTask) {
    makeStandalone();
    useWindowsHost();
    auto service = windowsService();
    const QString server = R"(C:\Program Files\Sopora\Sopora Server.exe)";

    // No rule recorded (a task from an older version): a new port asks for nothing.
    runTask(service->followPort(9000));
    EXPECT_TRUE(runner.calls().empty());

    // The task is in place, the rule failed: no record, so nothing follows the port either.
    runner.queueResult("schtasks", exitWith(1));
    runner.queueResult("powershell", exitWith(2));
    // Exit code 2 still counts as success for enable, because the boot task exists; only the
    // firewall record is missing.
    EXPECT_TRUE(runTask(service->enable()));
    EXPECT_FALSE(service->firewallRule());
    EXPECT_TRUE(
        log.messages().contains("⚠️ Windows startup task created, but the firewall rule could not be added"));

    // The record is written straight into the store after the service was built, and the service
    // acts on it at once, so it reads the store on use and keeps no copy from before. The literal
    // also pins the stored JSON form that installations already hold.
    prefs->setString(AutoStartService::kFirewallRuleKey, R"({"firewall":"windows","port":8090,"sources":[]})");
    runner.clearCalls();
    runTask(service->followPort(8090));
    EXPECT_TRUE(runner.calls().empty()) << "the rule admits this port already";
    runTask(service->followPort(9000));
    ASSERT_EQ(runner.calls().size(), 1u);
    // Moving the port replaces only the rule; the boot task is not touched. ruleLines removes the
    // old rule by name and adds the new one within the same elevation.
    EXPECT_EQ(elevatedScriptOf(runner.calls()[0].arguments),
              "$ErrorActionPreference = 'Stop'\n" + ruleLines(server, 9000) + "exit 0\n");
    EXPECT_EQ(service->firewallRule()->port, 9000);

    // A refused elevation keeps the record: the old rule is still there.
    runner.queueResult("powershell", exitWith(1));
    runTask(service->followPort(9100));
    EXPECT_EQ(service->firewallRule()->port, 9000);

    // One elevation removes both. The task's exit code is saved first and returned last, so the
    // firewall rule is removed even if deleting the task fails, and the answer still speaks of the
    // task.
    runner.clearCalls();
    EXPECT_TRUE(runTask(service->disable()));
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(
        elevatedScriptOf(runner.calls()[0].arguments),
        "$ErrorActionPreference = 'Stop'\n"
        "& (Join-Path ([Environment]::SystemDirectory) 'schtasks.exe') /Delete /TN 'Sopora Server' /F\n"
        "$task = $LASTEXITCODE\n"
        "Get-NetFirewallRule -DisplayName 'Sopora Server' -ErrorAction SilentlyContinue | Remove-NetFirewallRule\n"
        "exit $task\n");
    EXPECT_FALSE(service->isEnabled());
    EXPECT_FALSE(service->firewallRule());
    // The stored key itself is gone, not merely emptied, so a later port change asks for nothing.
    EXPECT_FALSE(prefs->getString(AutoStartService::kFirewallRuleKey));
}

TEST(AutoStartServerPath, BesideTheAppThenInItsServerFolderElseBeside) {
    // The using-declaration makes the inherited static helper callable from the test. Probe is
    // never instantiated.
    struct Probe : AutoStartService {
        using AutoStartService::_serverExePath;
    };
    sopora::testing::TempInstall install;
    const QString beside = install.directory() + "/Sopora Server";
    // No server exists yet, so the answer is the place where one would be expected. Next only the
    // server folder has one and it is chosen; last both have one and the place beside the app
    // wins.
    EXPECT_EQ(Probe::_serverExePath(), beside);
    install.addFile("server/Sopora Server");
    EXPECT_EQ(Probe::_serverExePath(), install.directory() + "/server/Sopora Server");
    install.addServer();
    EXPECT_EQ(Probe::_serverExePath(), beside);
}

TEST_F(AutoStartTest, LinuxLogOnEntryIsAnXdgAutostartFileWithTheQuotedPath) {
    QTemporaryDir config;
    // Redirects the configuration folder, so the entry lands in the temporary folder and not among
    // the user's real autostart files. Declared after config, it is undone before that folder is
    // deleted.
    ScopedEnv xdg("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    host.emplace(R"(/opt/My "Apps"/$HOME/sopora_desktop)");
    LinuxAutoStart backend(logger);
    AutoStartService service(logger, appMode, *prefs, backend);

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

    // State comes from the file: the first init found none and reported disabled, this one finds
    // the entry. The second removal below answers false because there is no longer a file to
    // delete.
    runTask(service.init());
    EXPECT_TRUE(service.isEnabled());
    EXPECT_TRUE(runTask(service.disableGuiAutoStart()));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(runTask(service.disableGuiAutoStart()));
}

TEST_F(AutoStartTest, LinuxBootStartInstallsAndEnablesTheServerUnitThroughPkexec) {
    makeStandalone();
    // The percent sign and the space test the unit's quoting, since systemd treats % as the start
    // of a specifier.
    host.emplace("/opt/sopora 100%/sopora_desktop");
    host->setEnvironmentVariable("PROGRAMDATA", "/var/lib/sopora data");
    runner.queueResult("systemctl", exitWith(1));  // is-enabled: not yet
    QString unit;
    // The unit's temporary copy exists only while pkexec install runs, so its content has to be
    // read from inside the call. Argument 3 is the source file and argument 4 the destination.
    runner.onRun = [&](const FakeProcessRunner::Call& call) {
        if (call.program == "pkexec" && call.arguments.value(0) == "install") {
            QFile file(call.arguments.value(3));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            unit = QString::fromUtf8(file.readAll());
        }
    };
    LinuxAutoStart backend(logger);
    AutoStartService service(logger, appMode, *prefs, backend);
    EXPECT_TRUE(runTask(service.enable()));

    const auto calls = runner.calls();
    // In order: is the unit enabled, does the system user exist, install the unit, enable it, then
    // ask firewalld and ufw. The unqueued getent answers 0, which means the user is there.
    ASSERT_EQ(calls.size(), 6u);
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
    // Then the firewalls are asked; neither is active, so no rule and no further prompt.
    EXPECT_EQ(calls[4].program + ' ' + calls[4].arguments.join(' '), "firewall-cmd --state");
    EXPECT_EQ(calls[5].program + ' ' + calls[5].arguments.join(' '), "ufw status");
    EXPECT_FALSE(service.firewallRule());
    EXPECT_EQ(unit, LinuxAutoStart::unitText("/opt/sopora 100%/Sopora Server", "/var/lib/sopora data"));

    // A refused prompt stops before enabling.
    runner.clearCalls();
    runner.queueResult("systemctl", exitWith(1));
    // The refusal meets the first pkexec call, the installation. A count of one shows that the
    // enabling was not attempted and the user was not asked twice.
    runner.queueResult("pkexec", exitWith(126, "Not authorized"));
    EXPECT_FALSE(runTask(service.enable()));
    EXPECT_EQ(runner.callsOf("pkexec").size(), 1u);
    EXPECT_TRUE(log.messages().contains("⚠️ Failed to create startup task: Not authorized"));
}

TEST_F(AutoStartTest, LinuxBootStartWithoutThePackagesSystemUserAsksForNothing) {
    makeStandalone();
    host.emplace("/home/me/sopora/build/bin/sopora_desktop");
    // Both answers are needed: 1 from systemctl gets past the check for an enabled unit, and the
    // failed getent then stops the work before the first prompt.
    runner.queueResult("systemctl", exitWith(1));
    runner.queueResult("getent", exitWith(2));  // no such user
    LinuxAutoStart backend(logger);
    AutoStartService service(logger, appMode, *prefs, backend);

    EXPECT_FALSE(runTask(service.enable()));
    EXPECT_FALSE(service.isEnabled());
    EXPECT_TRUE(runner.callsOf("pkexec").empty()) << "no prompt for a unit that could never start";
    EXPECT_TRUE(log.messages().contains(
        "⚠️ Failed to create startup task: the system user _sopora is missing; install the sopora package first"));
}

// Which firewall is active decides the rule: firewalld as a permanent rich rule per subnet and a reload, ufw as
// one commented rule per subnet, each through pkexec; the rule then moves with the port (new first) and goes
// with the unit.
TEST_F(AutoStartTest, LinuxFirewallRulesAreAddedMovedAndRemovedThroughPkexec) {
    // The firewall part only runs as part of the server's boot start, so the mode has to be
    // standalone.
    makeStandalone();
    host.emplace("/opt/sopora/sopora_desktop");
    QTemporaryDir etc;
    const QString ufwConfig = etc.filePath("ufw.conf");
    // Two subnets, so the cases show whether a firewall takes them in one command or needs one
    // command each.
    const QStringList subnets{"192.168.1.0/24", "10.0.0.0/8"};
    // The whole rule is one argument of the form option=rule text, so no shell quoting is
    // involved. The same text serves adding and removing, because firewalld finds a rule to remove
    // by its full wording.
    const auto rich = [](const QString& option, const QString& subnet, int port) {
        return QStringLiteral(R"(%1=rule family="ipv4" source address="%2" port port="%3" protocol="tcp" accept)")
            .arg(option, subnet)
            .arg(port);
    };
    const auto ufw = [](const QString& verb, const QString& subnet, int port) {
        QStringList words{"ufw"};
        if (verb == "delete") {
            words << "delete";
        }
        words << QStringList{"allow", "proto", "tcp", "from", subnet, "to", "any", "port", QString::number(port)};
        if (verb == "add") {
            words << QStringList{"comment", "Sopora Server"};
        }
        return words;
    };
    // One row per state of the machine. An empty ufwConfigText means that no file is written, an
    // empty expectedFirewall that no rule and no record may result, and pkexecAfterUnit lists the
    // privileged calls that follow the unit's two.
    struct Case {
        const char* name;
        sopora::platform::ProcessResult firewalld;
        sopora::platform::ProcessResult ufwStatus;
        QByteArray ufwConfigText;
        QString expectedFirewall;
        std::vector<QStringList> pkexecAfterUnit;
    };
    sopora::platform::ProcessResult running = exitWith(0);
    running.standardOutput = "running\n";
    sopora::platform::ProcessResult ufwActive = exitWith(0);
    ufwActive.standardOutput = "Status: active\n\nTo  Action  From\n";
    sopora::platform::ProcessResult ufwInactive = exitWith(0);
    ufwInactive.standardOutput = "Status: inactive\n";
    // Without root ufw does not reveal its status, so the ENABLED line of its configuration file
    // decides instead. Two of the cases pair this answer with a file saying yes and one saying no.
    const sopora::platform::ProcessResult notRoot = exitWith(1, "ERROR: You need to be root to run this script");
    // ufw is asked only when firewalld is not running.
    const auto queueFirewallAnswers = [&](const sopora::platform::ProcessResult& firewalld,
                                          const sopora::platform::ProcessResult& ufwStatus) {
        runner.queueResult("firewall-cmd", firewalld);
        if (firewalld.standardOutput != "running\n") {
            runner.queueResult("ufw", ufwStatus);
        }
    };
    // firewalld takes both subnets in one command and then needs a reload, because --permanent
    // changes only the stored configuration. ufw applies each rule at once, so it gets one command
    // per subnet and no reload.
    const std::vector<Case> cases{
        {"firewalld",
         running,
         ufwInactive,
         {},
         "firewalld",
         {{"firewall-cmd", "--permanent", rich("--add-rich-rule", subnets[0], 8090),
           rich("--add-rich-rule", subnets[1], 8090)},
          {"firewall-cmd", "--reload"}}},
        {"ufw answering",
         exitWith(252),
         ufwActive,
         {},
         "ufw",
         {ufw("add", subnets[0], 8090), ufw("add", subnets[1], 8090)}},
        {"ufw enabled in its file",
         exitWith(252),
         notRoot,
         "# comment\nENABLED=yes\n",
         "ufw",
         {ufw("add", subnets[0], 8090), ufw("add", subnets[1], 8090)}},
        {"ufw disabled in its file", exitWith(252), notRoot, "ENABLED=no\n", "", {}},
        {"neither", exitWith(252), ufwInactive, {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by the previous case would otherwise answer for a case that expects none.
        QFile::remove(ufwConfig);
        if (!c.ufwConfigText.isEmpty()) {
            QFile file(ufwConfig);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.ufwConfigText);
        }
        prefs->remove(AutoStartService::kFirewallRuleKey);
        runner.clearCalls();
        runner.queueResult("systemctl", exitWith(1));
        queueFirewallAnswers(c.firewalld, c.ufwStatus);
        // The subnets and the path of ufw's file are passed in, so the outcome does not depend on
        // the network or the firewall settings of the machine running the tests.
        LinuxAutoStart backend(
            logger, [&] { return subnets; }, ufwConfig);
        prefs->setInt(sopora::SettingsService::kPortKey, 8090);
        AutoStartService service(logger, appMode, *prefs, backend);
        EXPECT_TRUE(runTask(service.enable()));
        const auto pkexec = argumentsOf(runner.callsOf("pkexec"));
        // The first two calls install and enable the unit and are skipped below; with fewer than
        // two, begin() + 2 would point past the end.
        ASSERT_GE(pkexec.size(), 2u);
        EXPECT_EQ(std::vector<QStringList>(pkexec.begin() + 2, pkexec.end()), c.pkexecAfterUnit);
        if (c.expectedFirewall.isEmpty()) {
            EXPECT_FALSE(service.firewallRule());
            // Without a rule there is nothing to move or remove, so the rest of the round does not
            // apply.
            continue;
        }
        const sopora::platform::FirewallRule rule{c.expectedFirewall, 8090, subnets};
        EXPECT_EQ(service.firewallRule(), rule);

        // A new port: the same active firewall is asked again, the new rule goes in before the old one goes.
        runner.clearCalls();
        queueFirewallAnswers(c.firewalld, c.ufwStatus);
        runTask(service.followPort(9000));
        const auto moved = argumentsOf(runner.callsOf("pkexec"));
        // Four commands in either case. Adding port 9000 before removing 8090 means that a step
        // refused midway leaves at least the old rule in force; firewalld needs its reload after
        // each half.
        std::vector<QStringList> expected;
        if (c.expectedFirewall == "firewalld") {
            expected = {{"firewall-cmd", "--permanent", rich("--add-rich-rule", subnets[0], 9000),
                         rich("--add-rich-rule", subnets[1], 9000)},
                        {"firewall-cmd", "--reload"},
                        {"firewall-cmd", "--permanent", rich("--remove-rich-rule", subnets[0], 8090),
                         rich("--remove-rich-rule", subnets[1], 8090)},
                        {"firewall-cmd", "--reload"}};
        } else {
            expected = {ufw("add", subnets[0], 9000), ufw("add", subnets[1], 9000), ufw("delete", subnets[0], 8090),
                        ufw("delete", subnets[1], 8090)};
        }
        EXPECT_EQ(moved, expected);
        EXPECT_EQ(service.firewallRule()->port, 9000);

        // The removal works from the record, which now says 9000, so that is the port in the
        // deleted rules, not the 8090 the case began with.
        runner.clearCalls();
        EXPECT_TRUE(runTask(service.disable()));
        const auto removed = argumentsOf(runner.callsOf("pkexec"));
        ASSERT_FALSE(removed.empty());
        EXPECT_EQ(removed[0], (QStringList{"systemctl", "disable", "sopora-server.service"}));
        // Three for both firewalls, by different routes: disabling the unit, then for firewalld
        // one removal with both subnets and a reload, for ufw one deletion for each of the two
        // subnets.
        EXPECT_EQ(removed.size(), 3u);
        const QStringList lastStep = c.expectedFirewall == "firewalld" ? QStringList{"firewall-cmd", "--reload"}
                                                                       : ufw("delete", subnets[1], 9000);
        EXPECT_EQ(removed.back(), lastStep);
        EXPECT_FALSE(service.firewallRule());
    }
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
    // Without a data folder the unit keeps its single default Environment line. With one, that
    // line is replaced and a ReadWritePaths line joins it, needed because ProtectSystem=strict
    // makes the file system read-only; its leading minus tells systemd to ignore a missing folder.
    // A percent sign in the path is doubled, so 100% becomes 100%%, and a quotation mark or
    // backslash gets a backslash before it.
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
        // Comparing the filtered lines with the full list also proves that there is no second
        // ExecStart and no leftover default Environment line beside the new one.
        EXPECT_EQ(lines.filter(QRegularExpression("^ExecStart=")), QStringList{c.execStart});
        EXPECT_EQ(lines.filter(QRegularExpression("^(Environment=|ReadWritePaths=)")), c.dataLines);
        EXPECT_FALSE(unit.contains("@SERVER_EXEC@"));
        // contains compares whole lines, so CapabilityBoundingSet= has to stand there with an
        // empty value, which leaves the service no capabilities; a unit that listed some would
        // fail.
        for (const char* line :
             {"User=_sopora", "StateDirectory=sopora", "NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=yes",
              "PrivateTmp=yes", "Restart=on-failure", "CapabilityBoundingSet=", "WantedBy=multi-user.target"}) {
            EXPECT_TRUE(lines.contains(line)) << line;
        }
    }
}

TEST(AutoStartServerPath, TheBootStartRegistersTheServerTheModeWasDetectedWith) {
    struct Probe : AutoStartService {
        using AutoStartService::_serverExePath;
    };
    // Found only in the development layout: the mode detection's rule finds it there, and so must the boot start.
    sopora::testing::TempInstall install(QStringLiteral("code/build"));
    // The server folder is a sibling of the build folder, so neither "beside the app" nor "in its
    // server folder" applies and only the development rule can find it.
    ASSERT_TRUE(QDir(install.root()).mkpath(QStringLiteral("code/server")));
    QFile server(install.root() + "/code/server/Sopora Server");
    // Opening for writing creates an empty file, which is enough: the lookup goes by the path and
    // does not start the server.
    ASSERT_TRUE(server.open(QIODevice::WriteOnly));
    const std::optional<QString> found = sopora::AppModeService::locateServer(install.host());
    // Checked with ASSERT because the optional is dereferenced below. All three lookups have to
    // agree; otherwise the mode could be detected from one server while the boot start registers a
    // path where there is none.
    ASSERT_TRUE(found);
    EXPECT_EQ(sopora::AppModeService::expectedServerPath(install.host()), *found);
    EXPECT_EQ(Probe::_serverExePath(), *found);
}
