#pragma once
// The server port and the one-time migration flag in the user's preferences. A port change is validated, and
// in standalone mode written to the standalone server's server_config.json, its only source of the port. The
// security settings go into the same file beside the port.

#include <QCoro/QCoroTask>
#include <QString>

namespace keystal {
class LoggerService;
class PreferenceStore;
}  // namespace keystal

namespace sopora {

class AppModeService;
class SecurityService;

class SettingsService {
public:
    static const QString kPortKey;
    static const QString kMigrationPopupShownKey;

    // The configuration file holds the port and the security settings of `security`.
    SettingsService(keystal::LoggerService& logger, keystal::PreferenceStore& prefs, AppModeService& appModeService,
                    SecurityService& security);
    virtual ~SettingsService() = default;

    virtual QCoro::Task<void> init();

    // The stored port, the default port when none is stored.
    int port() const;
    // The same, read from `prefs`: the one reading of the stored port, for a service that is created before this
    // one and already holds the store.
    static int storedPort(const keystal::PreferenceStore& prefs);
    // Throws std::invalid_argument("Port must be between 1 and 65535") for a port outside that range.
    // The stored port again changes nothing: nothing is written or logged.
    QCoro::Task<void> setPort(int port);
    // Writes the stored port and the security settings to server_config.json whatever the mode; a failure is
    // logged, not thrown.
    QCoro::Task<void> syncServerConfig();

    bool migrationPopupShown() const;
    QCoro::Task<void> setMigrationPopupShown();

    // Where the standalone server reads its configuration (protocol::configFilePath with this host's
    // PROGRAMDATA and executable folder); empty when neither is known.
    static QString serverConfigPath();

protected:
    QCoro::Task<void> _writeServerConfig(int port);

private:
    keystal::LoggerService& _logger;
    keystal::PreferenceStore& _prefs;
    AppModeService& _appModeService;
    SecurityService& _security;
};

}  // namespace sopora
