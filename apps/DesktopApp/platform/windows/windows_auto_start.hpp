#pragma once
// Auto-start on Windows: the per-user Run value (with its StartupApproved twin) through `reg`, and the
// standalone server's boot task through `schtasks`, created from an XML definition by an elevated PowerShell that
// carries the definition inside its encoded command.
// It only starts programs, so it is exercised everywhere with a fake runner.

#include "platform/auto_start_backend.hpp"

#include <QStringList>

namespace keystal {
class LoggerService;
}

namespace sopora::platform {

class WindowsAutoStart : public AutoStartBackend {
public:
    static const QString kRunKey;
    static const QString kApprovalKey;
    static const QString kValueName;
    // Twelve bytes: 02 then eleven zeros, the mark of an enabled start-up entry.
    static const QString kApprovedData;
    static const QStringList kOldValueNames;
    static const QString kTaskName;
    static const QString kTaskFileName;
    static const QString kFirewall;

    explicit WindowsAutoStart(keystal::LoggerService& logger);

    bool isPackagedInstallation(const QString& executablePath) const override;
    QCoro::Task<bool> guiEntryExists() override;
    QCoro::Task<bool> addGuiEntry(const QString& executablePath) override;
    QCoro::Task<bool> removeGuiEntry() override;
    QCoro::Task<void> removeOldGuiEntries() override;
    QCoro::Task<bool> serverTaskExists() override;
    QCoro::Task<ServerTaskOutcome> createServerTask(QString serverPath, int port) override;
    QCoro::Task<bool> removeServerTask(std::optional<FirewallRule> rule) override;
    QCoro::Task<std::optional<FirewallRule>> moveFirewallRule(QString serverPath, FirewallRule rule, int port) override;

    // The task definition: start at boot, highest available rights, no time limit, `serverPath` as the command.
    static QString taskXml(const QString& serverPath);
    // The elevated script's exit codes: the task failed, the task is in place but the firewall rule is not.
    static constexpr int kTaskFailed = 1;
    static constexpr int kRuleFailed = 2;
    // The script run elevated: it writes taskXml(serverPath) into a folder only SYSTEM and Administrators can
    // write, schtasks (from the system folder) registers the task from it and the folder goes; then the firewall
    // rule of that name is replaced by one that admits TCP `port` to `serverPath` from the local subnet.
    static QString createScript(const QString& serverPath, int port);
    static QString removeScript();
    static QString moveRuleScript(const QString& serverPath, int port);
    // The PowerShell command that runs `script` elevated, waits for it and ends with its exit code. The script
    // travels encoded, so nothing in it is parsed a second time.
    static QString elevatedCommand(const QString& script);

private:
    keystal::LoggerService& _logger;
};

}  // namespace sopora::platform
