#pragma once
// Auto-start on Windows: the per-user Run value (with its StartupApproved twin) through `reg`, and the
// standalone server's boot task through `schtasks`, created from an XML definition by an elevated PowerShell.
// It only starts programs, so it is exercised everywhere with a fake runner.

#include "platform/auto_start_backend.hpp"

#include <QStringList>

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

    explicit WindowsAutoStart(keystal::LoggerService& logger);

    bool isPackagedInstallation(const QString& executablePath) const override;
    QCoro::Task<bool> guiEntryExists() override;
    QCoro::Task<bool> addGuiEntry(const QString& executablePath) override;
    QCoro::Task<bool> removeGuiEntry() override;
    QCoro::Task<void> removeOldGuiEntries() override;
    QCoro::Task<bool> serverTaskExists() override;
    QCoro::Task<bool> createServerTask(const QString& serverPath) override;

    // The task definition: start at boot, highest available rights, no time limit, `serverPath` as the command.
    static QString taskXml(const QString& serverPath);
    // The PowerShell command that runs schtasks elevated on `taskFilePath` and waits for it.
    static QString elevatedCreateCommand(const QString& taskFilePath);

private:
    keystal::LoggerService& _logger;
};

}  // namespace sopora::platform
