#pragma once
// Makes the PC ready for the phone after a reboot without the user starting anything. Embedded mode: the
// desktop app starts minimized at log-on. Standalone mode: the standalone server is registered to start at
// boot, and the desktop app's start at log-on follows a switch in the settings. A packaged installation has
// its own start-up task, so nothing is touched there. The platform backend knows how each step is done.

#include "platform/auto_start_backend.hpp"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace keystal {
class LoggerService;
class PreferenceStore;
}  // namespace keystal

namespace sopora {

class AppModeService;

class AutoStartService {
public:
    static const QString kGuiAutoStartKey;
    // The firewall rule added with the boot start, as JSON; absent when there is none.
    static const QString kFirewallRuleKey;

    // `backend`: how the running OS does each step (platform::AutoStartBackend::current() in the product).
    // `serverPath`: the standalone server the composition root found, registered for start at boot; empty for
    // the one the rule of AppModeService expects. The firewall rule added with the boot start admits the port
    // stored in `prefs` (SettingsService::storedPort).
    AutoStartService(keystal::LoggerService& logger, AppModeService& appModeService, keystal::PreferenceStore& prefs,
                     platform::AutoStartBackend& backend, QString serverPath = {});
    virtual ~AutoStartService() = default;

    // Never throws; failures are logged.
    virtual QCoro::Task<void> init();
    // Puts the mode's main mechanism in place; answers isEnabled.
    virtual QCoro::Task<bool> enable();
    // The desktop app's start at log-on in standalone mode, chosen in the settings.
    QCoro::Task<bool> enableGuiAutoStart();
    // True when the entry was removed.
    QCoro::Task<bool> disableGuiAutoStart();
    // Standalone mode: unregisters the boot start and removes its firewall rule. Embedded mode: removes the
    // start at log-on. True when it is gone.
    QCoro::Task<bool> disable();
    // The configured port changed: a firewall rule of ours moves along, asking for elevation. Nothing
    // happens without a rule or when it already admits `port`.
    QCoro::Task<void> followPort(int port);
    // The rule added with the boot start, from the preference store.
    std::optional<platform::FirewallRule> firewallRule() const;

    bool isEnabled() const { return _isEnabled; }
    bool guiAutoStartEnabled() const { return _guiAutoStartEnabled; }

protected:
    // Each step answers false when anything in it fails. The steps keep the design's Windows names; on every OS
    // they do the backend's equivalent (a Run value there, an XDG autostart entry or a systemd unit here).
    QCoro::Task<bool> _checkWindowsAutoStart();
    QCoro::Task<bool> _enableWindowsAutoStart();
    QCoro::Task<bool> _disableWindowsAutoStart();
    QCoro::Task<void> _cleanOldWindowsRegistryEntries();
    QCoro::Task<bool> _checkWindowsTaskExists();
    QCoro::Task<bool> _createWindowsStartupTask();
    // Where the standalone server is expected by the one rule of AppModeService.
    static QString _serverExePath();
    // The path handed in, else _serverExePath().
    QString _serverPathForBoot() const;

    bool _isMsix = false;

private:
    void _logStepFailure(const std::exception_ptr& error);
    void _storeFirewallRule(const std::optional<platform::FirewallRule>& rule);

    keystal::LoggerService& _logger;
    AppModeService& _appModeService;
    keystal::PreferenceStore& _prefs;
    platform::AutoStartBackend& _backend;
    QString _serverPath;
    bool _isEnabled = false;
    bool _guiAutoStartEnabled = false;
};

}  // namespace sopora
