/*
 * Registers the desktop app to start at log-on and the server to start at boot, by running reg,
 * schtasks and PowerShell through the current ProcessRunner. The app's entry lives in the user's
 * own registry and needs no elevation. Changes to the server's task and firewall rule are built as
 * PowerShell text, encoded by elevatedCommand() and run elevated, with the script's exit code
 * carrying the outcome back. Task and rule share one name, which is how later calls find them
 * again.
 */
#include "platform/windows/windows_auto_start.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/process_runner.hpp"

namespace sopora::platform {

namespace {

const QString kTag = QStringLiteral("AutoStartService");

// Reduces a run to yes or no: a crash or a non-zero exit code is false, while a program that
// cannot start still throws ProcessError.
QCoro::Task<bool> succeeds(QString program, QStringList arguments) {
    const ProcessResult result = co_await ProcessRunner::current().run(std::move(program), std::move(arguments));
    co_return !result.crashed && result.exitCode == 0;
}

// A single-quoted PowerShell string: nothing inside is expanded, and a quote is doubled.
QString psLiteral(const QString& text) {
    // The path C:\O'Neil becomes 'C:\O''Neil', which PowerShell reads back as the original text.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Any earlier rule of this name goes first, so the rules never double; a failure ends the script with
// kRuleFailed.
QString replaceRuleLines(const QString& serverPath, int port) {
    // SilentlyContinue lets the lookup find nothing without ending the script, as on a first
    // installation. On success these lines fall through without an exit, so the caller appends
    // what follows.
    return QStringLiteral(
               "try {\n"
               "  Get-NetFirewallRule -DisplayName %1 -ErrorAction SilentlyContinue | Remove-NetFirewallRule\n"
               "  New-NetFirewallRule -DisplayName %1 -Direction Inbound -Action Allow -Protocol TCP "
               "-LocalPort %2 -Program %3 -RemoteAddress LocalSubnet -Profile Any | Out-Null\n"
               "} catch { exit %4 }\n")
        .arg(psLiteral(WindowsAutoStart::kTaskName))
        .arg(port)
        .arg(psLiteral(serverPath))
        .arg(WindowsAutoStart::kRuleFailed);
}

// Starts an ordinary PowerShell whose only task is to launch the elevated one and pass on its exit
// code. No timeout is given, so the wait lasts as long as the user leaves the elevation prompt
// open.
QCoro::Task<ProcessResult> runElevated(QString script) {
    const QStringList arguments{QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                                WindowsAutoStart::elevatedCommand(script)};
    co_return co_await ProcessRunner::current().run(QStringLiteral("powershell"), arguments);
}

// Drops the exit code only; a ProcessError still reaches the caller.
QCoro::Task<void> runIgnoringOutcome(QString program, QStringList arguments) {
    co_await ProcessRunner::current().run(std::move(program), std::move(arguments));
}

// The /f switch stops reg from asking for confirmation, which nobody could answer here.
QStringList deleteArguments(const QString& key, const QString& valueName) {
    return {QStringLiteral("delete"), key, QStringLiteral("/v"), valueName, QStringLiteral("/f")};
}

}  // namespace

// Under HKCU, so it applies to the current user and can be written without elevation.
const QString WindowsAutoStart::kRunKey = QStringLiteral(R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)");
const QString WindowsAutoStart::kApprovalKey =
    QStringLiteral(R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)");
const QString WindowsAutoStart::kValueName = QStringLiteral("sopora_desktop");
// Written as hex digits, the form in which reg add takes REG_BINARY data.
const QString WindowsAutoStart::kApprovedData = QStringLiteral("020000000000000000000000");
// The list includes the current kValueName, so removing old entries also removes the present one;
// add the new entry after that step, not before.
const QStringList WindowsAutoStart::kOldValueNames{QStringLiteral("Sopora"), QStringLiteral("Sopora Desktop"),
                                                   QStringLiteral("SoporaDesktop"), QStringLiteral("sopora_desktop")};
// Names both the scheduled task and the firewall rule. After a change to it, this code would no
// longer find those already installed under the old name.
const QString WindowsAutoStart::kTaskName = QStringLiteral("Sopora Server");
const QString WindowsAutoStart::kTaskFileName = QStringLiteral("sopora_task.xml");
const QString WindowsAutoStart::kFirewall = QStringLiteral("windows");

WindowsAutoStart::WindowsAutoStart(keystal::LoggerService& logger) : _logger(logger) {}

bool WindowsAutoStart::isPackagedInstallation(const QString& executablePath) const {
    // WindowsApps is the folder where Windows installs packaged apps. The match is case-sensitive
    // and looks at the whole path, not at one folder level.
    return executablePath.contains(QStringLiteral("WindowsApps"), Qt::CaseSensitive);
}

QCoro::Task<bool> WindowsAutoStart::guiEntryExists() {
    // Only the Run value is asked for, so an entry the user has disabled in the start-up list
    // still counts as existing.
    const QStringList arguments{QStringLiteral("query"), kRunKey, QStringLiteral("/v"), kValueName};
    co_return co_await succeeds(QStringLiteral("reg"), arguments);
}

QCoro::Task<bool> WindowsAutoStart::addGuiEntry(const QString& executablePath) {
    // The quotes keep a path with spaces in one piece: C:\Program Files\App.exe is stored as
    // "C:\Program Files\App.exe" --minimized.
    const QString command = QLatin1Char('"') + executablePath + QStringLiteral("\" --minimized");
    const QStringList runValue{QStringLiteral("add"), kRunKey,
                               QStringLiteral("/v"),  kValueName,
                               QStringLiteral("/t"),  QStringLiteral("REG_SZ"),
                               QStringLiteral("/d"),  command,
                               QStringLiteral("/f")};
    const bool added = co_await succeeds(QStringLiteral("reg"), runValue);  // not in the if: see AutoStartService
    if (!added) {
        co_return false;
    }
    // Without the approval value the Run value may stand disabled in the start-up list.
    const QStringList approval{QStringLiteral("add"), kApprovalKey,
                               QStringLiteral("/v"),  kValueName,
                               QStringLiteral("/t"),  QStringLiteral("REG_BINARY"),
                               QStringLiteral("/d"),  kApprovedData,
                               QStringLiteral("/f")};
    // The exit code is ignored because the Run value, already written, is what decides the result.
    co_await runIgnoringOutcome(QStringLiteral("reg"), approval);
    co_return true;
}

QCoro::Task<bool> WindowsAutoStart::removeGuiEntry() {
    // The result follows the Run value alone, and is false when there was none to delete. The
    // approval value may well be absent, so its outcome does not count.
    const bool deleted = co_await succeeds(QStringLiteral("reg"), deleteArguments(kRunKey, kValueName));
    co_await runIgnoringOutcome(QStringLiteral("reg"), deleteArguments(kApprovalKey, kValueName));
    co_return deleted;
}

QCoro::Task<void> WindowsAutoStart::removeOldGuiEntries() {
    // Most of these names will usually be missing, and reg then reports a failure, which is why
    // outcomes are ignored.
    for (const QString& name : kOldValueNames) {
        co_await runIgnoringOutcome(QStringLiteral("reg"), deleteArguments(kRunKey, name));
        co_await runIgnoringOutcome(QStringLiteral("reg"), deleteArguments(kApprovalKey, name));
    }
}

QCoro::Task<bool> WindowsAutoStart::serverTaskExists() {
    const QStringList arguments{QStringLiteral("/Query"), QStringLiteral("/TN"), kTaskName};
    // Any failure of the query, not just a missing task, reads as "no task".
    co_return co_await succeeds(QStringLiteral("schtasks"), arguments);
}

QCoro::Task<ServerTaskOutcome> WindowsAutoStart::createServerTask(QString serverPath, int port) {
    QString failure;
    try {
        // The definition travels inside the encoded script: no file of the user's exists for another of the
        // user's programs to swap while the elevation prompt is open.
        const ProcessResult result = co_await runElevated(createScript(serverPath, port));
        // The script reaches the rule only after the task was created, so this exit code means the
        // task stands without its rule. The empty rule tells the caller that there is no open port
        // to record.
        if (!result.crashed && result.exitCode == kRuleFailed) {
            _logger.log(QStringLiteral("⚠️ Windows startup task created, but the firewall rule could not be added"),
                        kTag, keystal::LogLevel::warning);
            co_return ServerTaskOutcome{.created = true, .rule = std::nullopt};
        }
        // Covers kTaskFailed, a refused elevation and an error that ended the script early.
        if (result.crashed || result.exitCode != 0) {
            _logger.log(
                QStringLiteral("⚠️ Failed to create startup task: ") + QString::fromLocal8Bit(result.standardError),
                kTag, keystal::LogLevel::warning);
            co_return ServerTaskOutcome{};
        }
        _logger.log(QStringLiteral("✅ Windows startup task created, firewall open for TCP port %1 from the local "
                                   "subnet")
                        .arg(port),
                    kTag, keystal::LogLevel::success);
        co_return ServerTaskOutcome{.created = true, .rule = FirewallRule{kFirewall, port, {}}};
    } catch (...) {
        // A ProcessError, such as PowerShell not being found, is logged and returned as an outcome
        // with nothing created. Removing the task and moving the rule let such an error through to
        // the caller instead.
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("⚠️ Error creating startup task: ") + failure, kTag, keystal::LogLevel::warning);
    co_return ServerTaskOutcome{};
}

QCoro::Task<bool> WindowsAutoStart::removeServerTask(std::optional<FirewallRule>) {
    // The rule is found by its name, so the record is not needed here.
    const ProcessResult result = co_await runElevated(removeScript());
    // The exit code is that of the task's deletion, so a task that was already gone counts as a
    // failure even though the rule is removed.
    const bool removed = !result.crashed && result.exitCode == 0;
    _logger.log(removed ? QStringLiteral("✅ Windows startup task and firewall rule removed")
                        : QStringLiteral("⚠️ Failed to remove startup task: ") +
                              QString::fromLocal8Bit(result.standardError),
                kTag, removed ? keystal::LogLevel::success : keystal::LogLevel::warning);
    co_return removed;
}

QCoro::Task<std::optional<FirewallRule>> WindowsAutoStart::moveFirewallRule(QString serverPath, FirewallRule,
                                                                            int port) {
    // The old record is not used, because the script finds the rule by its name. The old rule is
    // deleted before the new one is added, so after a failure there may be no rule left at all.
    const ProcessResult result = co_await runElevated(moveRuleScript(serverPath, port));
    if (result.crashed || result.exitCode != 0) {
        _logger.log(QStringLiteral("⚠️ Failed to move the firewall rule to port %1").arg(port), kTag,
                    keystal::LogLevel::warning);
        co_return std::nullopt;
    }
    _logger.log(QStringLiteral("✅ Firewall rule moved to TCP port %1").arg(port), kTag, keystal::LogLevel::success);
    co_return FirewallRule{kFirewall, port, {}};
}

QString WindowsAutoStart::taskXml(const QString& serverPath) {
    // An ampersand or angle bracket in the path would otherwise end the document early or change it.
    const QString command = serverPath.toHtmlEscaped();
    // The boot trigger with an S4U logon starts the server before anyone logs on and without a
    // stored password. PT0S lifts the time limit that would otherwise end a long-running task, and
    // the battery settings keep it going on a laptop. The server gets no arguments.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
               "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
               "  <Triggers>\n"
               "    <BootTrigger>\n"
               "      <Enabled>true</Enabled>\n"
               "    </BootTrigger>\n"
               "  </Triggers>\n"
               "  <Principals>\n"
               "    <Principal id=\"Author\">\n"
               "      <LogonType>S4U</LogonType>\n"
               "      <RunLevel>HighestAvailable</RunLevel>\n"
               "    </Principal>\n"
               "  </Principals>\n"
               "  <Settings>\n"
               "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
               "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
               "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
               "    <Enabled>true</Enabled>\n"
               "    <StartWhenAvailable>true</StartWhenAvailable>\n"
               "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
               "    <AllowHardTerminate>false</AllowHardTerminate>\n"
               "    <IdleSettings>\n"
               "      <StopOnIdleEnd>false</StopOnIdleEnd>\n"
               "      <RestartOnIdle>false</RestartOnIdle>\n"
               "    </IdleSettings>\n"
               "  </Settings>\n"
               "  <Actions>\n"
               "    <Exec>\n"
               "      <Command>%1</Command>\n"
               "    </Exec>\n"
               "  </Actions>\n"
               "</Task>\n")
        .arg(command);
}

// The script stops if the folder already exists, since CreateDirectory would accept it and leave
// its existing rights in place. The exit code of schtasks is kept in $created so that the folder
// is removed before a failure is reported. The first arg() fills both places of %1; the second
// fills %2 to %4 in one pass, so a percent sign in the server's path is not taken for a marker.
// The firewall lines come last, which is what lets kRuleFailed imply a created task.
QString WindowsAutoStart::createScript(const QString& serverPath, int port) {
    // The elevated side writes the definition itself, into a new folder of a random name in the Windows folder's
    // Temp that only SYSTEM and Administrators may enter (no inherited entries), hands it to schtasks and removes
    // the folder. The file is UTF-16 with a byte-order mark, as its prolog declares.
    return QStringLiteral(
               "$folder = Join-Path ([Environment]::GetFolderPath('Windows')) "
               "('Temp\\sopora-' + [guid]::NewGuid().ToString('N'))\n"
               "$rights = New-Object System.Security.AccessControl.DirectorySecurity\n"
               "$rights.SetAccessRuleProtection($true, $false)\n"
               "foreach ($sid in 'S-1-5-18', 'S-1-5-32-544') {\n"
               "  $rights.AddAccessRule((New-Object System.Security.AccessControl.FileSystemAccessRule("
               "(New-Object System.Security.Principal.SecurityIdentifier $sid), 'FullControl', "
               "'ContainerInherit, ObjectInherit', 'None', 'Allow')))\n"
               "}\n"
               "if (Test-Path -LiteralPath $folder) { exit %1 }\n"
               "$null = [System.IO.Directory]::CreateDirectory($folder, $rights)\n"
               "$file = Join-Path $folder %2\n"
               "[System.IO.File]::WriteAllText($file, %3, [System.Text.Encoding]::Unicode)\n"
               "& (Join-Path ([Environment]::SystemDirectory) 'schtasks.exe') /Create /TN %4 /XML $file /F\n"
               "$created = $LASTEXITCODE\n"
               "Remove-Item -LiteralPath $folder -Recurse -Force\n"
               "if ($created -ne 0) { exit %1 }\n")
               .arg(kTaskFailed)
               .arg(psLiteral(kTaskFileName), psLiteral(taskXml(serverPath)), psLiteral(kTaskName)) +
           replaceRuleLines(serverPath, port) + QStringLiteral("exit 0\n");
}

QString WindowsAutoStart::removeScript() {
    // A failing schtasks sets an exit code but raises no PowerShell error, so the rule is still
    // removed when the task is missing. Its code is saved first and becomes the script's own at
    // the end.
    return QStringLiteral(
               "& (Join-Path ([Environment]::SystemDirectory) 'schtasks.exe') /Delete /TN %1 /F\n"
               "$task = $LASTEXITCODE\n"
               "Get-NetFirewallRule -DisplayName %1 -ErrorAction SilentlyContinue | "
               "Remove-NetFirewallRule\n"
               "exit $task\n")
        .arg(psLiteral(kTaskName));
}

QString WindowsAutoStart::moveRuleScript(const QString& serverPath, int port) {
    // The exit 0 is reached only when the new rule was added; the catch block leaves with
    // kRuleFailed before it.
    return replaceRuleLines(serverPath, port) + QStringLiteral("exit 0\n");
}

QString WindowsAutoStart::elevatedCommand(const QString& script) {
    // -EncodedCommand takes UTF-16LE in base64: no quoting of the script's paths survives into a command line. The
    // elevated PowerShell is the system folder's, never one found on the user's PATH.
    // A refused elevation must end this command with an error, not with the exit code of no process (0).
    const QString prelude = QStringLiteral("$ErrorActionPreference = 'Stop'\n");
    const QString full = prelude + script;
    // QString counts UTF-16 units of two bytes each, so the prelude's 32 characters become 64
    // bytes. Passing size() alone would cut the script in half.
    const QByteArray utf16(reinterpret_cast<const char*>(full.utf16()), full.size() * 2);
    // Base64 contains neither quotes nor percent signs, so it fits unchanged between the single
    // quotes. RunAs brings up the elevation prompt; Wait and PassThru are both needed for
    // $p.ExitCode to hold the finished script's code.
    return QStringLiteral(
               "$ErrorActionPreference = 'Stop'; $p = Start-Process -FilePath (Join-Path "
               "([Environment]::SystemDirectory) 'WindowsPowerShell\\v1.0\\powershell.exe') -ArgumentList "
               "'-NoProfile','-NonInteractive','-EncodedCommand','%1' "
               "-Verb RunAs -Wait -PassThru; exit $p.ExitCode")
        .arg(QString::fromLatin1(utf16.toBase64()));
}

}  // namespace sopora::platform
