#pragma once
// Auto-start on Linux desktops: an XDG autostart entry for the desktop app, and a systemd system unit for the
// standalone server, installed and enabled through pkexec (the elevation prompt).

#include "platform/auto_start_backend.hpp"

#include <functional>

namespace keystal {
class LoggerService;
}

namespace sopora::platform {

class LinuxAutoStart : public AutoStartBackend {
public:
    static const QString kDesktopFileName;
    static const QString kUnitName;
    static const QString kUnitPath;

    static const QString kUfwConfigPath;
    // The comment that marks the ufw rules this program added.
    static const QString kRuleComment;

    // `localSubnets`: the IPv4 subnets of the interfaces that are up, in CIDR form; the host's own unless a
    // test gives others. `ufwConfigPath`: where ufw records whether it is enabled.
    explicit LinuxAutoStart(keystal::LoggerService& logger, std::function<QStringList()> localSubnets = {},
                            QString ufwConfigPath = kUfwConfigPath);

    bool isPackagedInstallation(const QString& executablePath) const override;
    QCoro::Task<bool> guiEntryExists() override;
    QCoro::Task<bool> addGuiEntry(const QString& executablePath) override;
    QCoro::Task<bool> removeGuiEntry() override;
    QCoro::Task<void> removeOldGuiEntries() override;
    QCoro::Task<bool> serverTaskExists() override;
    QCoro::Task<ServerTaskOutcome> createServerTask(QString serverPath, int port) override;
    QCoro::Task<bool> removeServerTask(std::optional<FirewallRule> rule) override;
    QCoro::Task<std::optional<FirewallRule>> moveFirewallRule(QString serverPath, FirewallRule rule, int port) override;

    // $XDG_CONFIG_HOME/autostart/sopora_desktop.desktop, or under ~/.config when the variable is unset.
    static QString desktopFilePath();
    static QString desktopEntry(const QString& executablePath);
    // `programData`: the PROGRAMDATA the desktop writes the server's configuration under, passed on so the
    // boot-started server reads the same file; empty for none.
    static QString unitText(const QString& serverPath, const QString& programData);

    // The subnets of the host's interfaces that are up, without loopback and point-to-point links (VPNs).
    static QStringList hostSubnets();

private:
    // "firewalld", "ufw", or empty when neither is active.
    QCoro::Task<QString> _activeFirewall();
    // Each step is one pkexec call; false at the first that fails.
    QCoro::Task<bool> _changeRule(FirewallRule rule, bool add);
    QCoro::Task<std::optional<FirewallRule>> _openFirewall(int port);

    keystal::LoggerService& _logger;
    std::function<QStringList()> _localSubnets;
    QString _ufwConfigPath;
};

}  // namespace sopora::platform
