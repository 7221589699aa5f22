#pragma once
// Auto-start on Linux desktops: an XDG autostart entry for the desktop app, and a systemd system unit for the
// standalone server, installed and enabled through pkexec (the elevation prompt).

#include "platform/auto_start_backend.hpp"

namespace sopora::platform {

class LinuxAutoStart : public AutoStartBackend {
public:
    static const QString kDesktopFileName;
    static const QString kUnitName;
    static const QString kUnitPath;

    explicit LinuxAutoStart(keystal::LoggerService& logger);

    bool isPackagedInstallation(const QString& executablePath) const override;
    QCoro::Task<bool> guiEntryExists() override;
    QCoro::Task<bool> addGuiEntry(const QString& executablePath) override;
    QCoro::Task<bool> removeGuiEntry() override;
    QCoro::Task<void> removeOldGuiEntries() override;
    QCoro::Task<bool> serverTaskExists() override;
    QCoro::Task<bool> createServerTask(const QString& serverPath) override;

    // $XDG_CONFIG_HOME/autostart/sopora_desktop.desktop, or under ~/.config when the variable is unset.
    static QString desktopFilePath();
    static QString desktopEntry(const QString& executablePath);
    // `programData`: the PROGRAMDATA the desktop writes the server's configuration under, passed on so the
    // boot-started server reads the same file; empty for none.
    static QString unitText(const QString& serverPath, const QString& programData);

private:
    keystal::LoggerService& _logger;
};

}  // namespace sopora::platform
