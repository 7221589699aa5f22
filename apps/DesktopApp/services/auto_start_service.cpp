/*
 * Registers and unregisters what starts at log-on or at boot through the platform backend, and
 * remembers the outcome. init has to run first: it finds out whether the installation is packaged,
 * which enable, disable and followPort check before they touch anything. The app mode then decides
 * whether the main mechanism is the server's boot task or the app's log-on entry. The preference
 * store holds the user's wish for the log-on entry and the firewall rule that came with the boot
 * task, so both outlast a restart.
 */
#include "services/auto_start_service.hpp"

#include "core/app_mode_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/host_system.hpp"
#include "services/settings_service.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace sopora {

namespace {
const QString kTag = QStringLiteral("AutoStartService");
}  // namespace

// Holds what the user wants, not whether the entry exists; init compares the two in standalone
// mode.
const QString AutoStartService::kGuiAutoStartKey = QStringLiteral("gui_autostart_enabled");

const QString AutoStartService::kFirewallRuleKey = QStringLiteral("server_firewall_rule");

AutoStartService::AutoStartService(keystal::LoggerService& logger, AppModeService& appModeService,
                                   keystal::PreferenceStore& prefs, platform::AutoStartBackend& backend,
                                   QString serverPath)
    : _logger(logger),
      _appModeService(appModeService),
      _prefs(prefs),
      _backend(backend),
      _serverPath(std::move(serverPath)) {}

QCoro::Task<void> AutoStartService::init() {
    QString failure;
    try {
        _isMsix = _backend.isPackagedInstallation(platform::HostSystem::current().executablePath());
        if (_isMsix) {
            // The package's start-up task counts as enabled without asking the backend; only
            // entries under old names are cleared away.
            _isEnabled = true;
            co_await _cleanOldWindowsRegistryEntries();
            _logger.log(QStringLiteral("✅ AutoStartService initialized (MSIX startup task)"), kTag,
                        keystal::LogLevel::success);
            co_return;
        }
        if (_appModeService.isStandalone()) {
            _isEnabled = co_await _checkWindowsTaskExists();
            // A missing preference counts as wanted, so a first standalone run adds the log-on
            // entry. A stored false leaves a missing entry missing.
            const bool wanted = _prefs.getBool(kGuiAutoStartKey).value_or(true);
            _guiAutoStartEnabled = co_await _checkWindowsAutoStart();
            if (wanted && !_guiAutoStartEnabled) {
                co_await enableGuiAutoStart();
            }
        } else {
            _isEnabled = co_await _checkWindowsAutoStart();
        }
        _logger.log(QStringLiteral("✅ AutoStartService initialized (auto-start: ") +
                        (_isEnabled ? QStringLiteral("enabled") : QStringLiteral("disabled")) + QLatin1Char(')'),
                    kTag, keystal::LogLevel::success);
        co_return;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("❌ Error initializing AutoStartService: ") + failure, kTag, keystal::LogLevel::error);
}

QCoro::Task<bool> AutoStartService::enable() {
    if (_isMsix) {
        co_return true;
    }
    QString failure;
    try {
        if (_appModeService.isStandalone()) {
            // Creating the task can throw past its helper; the catch below then logs it and
            // answers false, and _isEnabled keeps its earlier value.
            _isEnabled = co_await _createWindowsStartupTask();
        } else {
            _isEnabled = co_await _enableWindowsAutoStart();
        }
        // A refused elevation or a failed registry write must not read as success.
        if (_isEnabled) {
            _logger.log(QStringLiteral("🚀 Auto-start enabled"), kTag, keystal::LogLevel::success);
        } else {
            _logger.log(QStringLiteral("⚠️ Auto-start could not be enabled"), kTag, keystal::LogLevel::warning);
        }
        co_return _isEnabled;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("❌ Failed to enable auto-start: ") + failure, kTag, keystal::LogLevel::error);
    co_return false;
}

QCoro::Task<bool> AutoStartService::enableGuiAutoStart() {
    _guiAutoStartEnabled = co_await _enableWindowsAutoStart();
    // The wish is stored even when adding the entry failed, so the next init in standalone mode
    // tries again.
    _prefs.setBool(kGuiAutoStartKey, true);
    co_return _guiAutoStartEnabled;
}

QCoro::Task<bool> AutoStartService::disableGuiAutoStart() {
    // The step answers whether the entry was removed, hence the negation: a failed removal leaves
    // the entry counted as enabled. The wish is still stored as false, which keeps init from
    // adding the entry back.
    _guiAutoStartEnabled = !(co_await _disableWindowsAutoStart());
    _prefs.setBool(kGuiAutoStartKey, false);
    co_return !_guiAutoStartEnabled;
}

QCoro::Task<bool> AutoStartService::disable() {
    if (_isMsix) {
        co_return false;  // the package's own task is not ours to remove
    }
    if (!_appModeService.isStandalone()) {
        const bool removed = co_await _disableWindowsAutoStart();
        // Only a successful removal clears the flag: true with a failed removal stays true, and a
        // flag that was already false stays false.
        _isEnabled = _isEnabled && !removed;
        co_return removed;
    }
    bool removed = false;
    try {
        // The stored rule goes along so that the backend can remove it together with the task; it
        // is empty when no usable record exists.
        removed = co_await _backend.removeServerTask(firewallRule());
    } catch (...) {
        _logStepFailure(std::current_exception());
    }
    // Task and record go together: after a failed removal the record stays, so a later attempt
    // still knows which rule to remove.
    if (removed) {
        _isEnabled = false;
        _storeFirewallRule(std::nullopt);
    }
    co_return removed;
}

QCoro::Task<void> AutoStartService::followPort(int port) {
    const std::optional<platform::FirewallRule> rule = firewallRule();
    // The test for a missing rule must come before its port is read. With a rule for port 9000, a
    // call with 9000 ends here, while 9100 goes on to the move.
    if (_isMsix || !_appModeService.isStandalone() || !rule || rule->port == port) {
        co_return;
    }
    try {
        const std::optional<platform::FirewallRule> moved =
            co_await _backend.moveFirewallRule(_serverPathForBoot(), *rule, port);
        // A failed move keeps the old record: the old rule may well still be in place.
        if (moved) {
            // What is stored is the rule the backend returned, so the next call compares against
            // the new port.
            _storeFirewallRule(moved);
        }
    } catch (...) {
        _logStepFailure(std::current_exception());
    }
}

std::optional<platform::FirewallRule> AutoStartService::firewallRule() const {
    const std::optional<QString> stored = _prefs.getString(kFirewallRuleKey);
    if (!stored) {
        return std::nullopt;
    }
    // Text that is not valid JSON yields an empty object here rather than an exception; the
    // firewall name then stays empty and the check below answers that there is no rule.
    const QJsonObject object = QJsonDocument::fromJson(stored->toUtf8()).object();
    platform::FirewallRule rule;
    rule.firewall = object.value(QStringLiteral("firewall")).toString();
    rule.port = object.value(QStringLiteral("port")).toInt();
    for (const QJsonValue& source : object.value(QStringLiteral("sources")).toArray()) {
        rule.sources << source.toString();
    }
    // Name and port are required, but an empty source list is accepted.
    if (rule.firewall.isEmpty() || !protocol::isValidPort(rule.port)) {
        return std::nullopt;
    }
    return rule;
}

void AutoStartService::_storeFirewallRule(const std::optional<platform::FirewallRule>& rule) {
    // No rule means no key at all, which firewallRule reads back as absent.
    if (!rule) {
        _prefs.remove(kFirewallRuleKey);
        return;
    }
    const QJsonObject object{{QStringLiteral("firewall"), rule->firewall},
                             {QStringLiteral("port"), rule->port},
                             {QStringLiteral("sources"), QJsonArray::fromStringList(rule->sources)}};
    _prefs.setString(kFirewallRuleKey, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

QCoro::Task<bool> AutoStartService::_checkWindowsAutoStart() {
    try {
        co_return co_await _backend.guiEntryExists();
    } catch (...) {
        _logStepFailure(std::current_exception());
    }
    // A failed check looks the same as a missing entry, so init may go on to add one.
    co_return false;
}

QCoro::Task<bool> AutoStartService::_enableWindowsAutoStart() {
    try {
        // The cleaning step catches its own errors, so a failure there does not keep the new entry
        // from being added.
        co_await _cleanOldWindowsRegistryEntries();
        co_return co_await _backend.addGuiEntry(platform::HostSystem::current().executablePath());
    } catch (...) {
        _logStepFailure(std::current_exception());
    }
    co_return false;
}

QCoro::Task<bool> AutoStartService::_disableWindowsAutoStart() {
    try {
        co_return co_await _backend.removeGuiEntry();
    } catch (...) {
        _logStepFailure(std::current_exception());
    }
    co_return false;
}

QCoro::Task<void> AutoStartService::_cleanOldWindowsRegistryEntries() {
    try {
        co_await _backend.removeOldGuiEntries();
    } catch (...) {
        // Leftovers under old names are harmless; the failure is only logged.
        _logStepFailure(std::current_exception());
    }
}

QCoro::Task<bool> AutoStartService::_checkWindowsTaskExists() {
    try {
        co_return co_await _backend.serverTaskExists();
    } catch (...) {
        _logStepFailure(std::current_exception());
    }
    // After a failed check _createWindowsStartupTask goes on to create the task, as if none
    // existed.
    co_return false;
}

QCoro::Task<bool> AutoStartService::_createWindowsStartupTask() {
    // An existing task is left alone: no elevation prompt, nothing written. The answer is kept in a variable
    // first: GCC 12 miscompiles a co_await inside an if condition (the frame is never freed, and parameters
    // read after the if can be garbage).
    const bool exists = co_await _checkWindowsTaskExists();
    if (exists) {
        co_return true;
    }
    // The port is read from the preferences at this moment; later changes reach the rule through
    // followPort.
    const int port = SettingsService::storedPort(_prefs);
    const platform::ServerTaskOutcome outcome = co_await _backend.createServerTask(_serverPathForBoot(), port);
    if (outcome.created) {
        // Replaces any earlier record, and only once the task exists.
        _storeFirewallRule(outcome.rule);
    }
    co_return outcome.created;
}

void AutoStartService::_logStepFailure(const std::exception_ptr& error) {
    // The step answers false and the caller carries on, but the reason is the only trace of why start at log-on
    // or at boot did not take: it goes to the log as a warning, not where only a debug build would show it.
    _logger.log(QStringLiteral("⚠️ Auto-start step failed: ") + keystal::errorText(error), kTag,
                keystal::LogLevel::warning);
}

QString AutoStartService::_serverExePath() {
    return AppModeService::expectedServerPath(platform::HostSystem::current());
}

QString AutoStartService::_serverPathForBoot() const {
    // Creating the task and moving the rule both take the path from here, so they name the same
    // executable.
    return _serverPath.isEmpty() ? _serverExePath() : _serverPath;
}

}  // namespace sopora
