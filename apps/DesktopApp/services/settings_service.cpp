/*
 * Keeps the server port and a popup flag in the preference store, and writes the port together
 * with the current security settings to the server's configuration file. The getters read the
 * store on each call, so no copy here can go stale. A new port is checked, stored and then, in
 * standalone mode, written to the file, while syncServerConfig() writes the stored port in either
 * mode. A failed file write is logged and not passed to the caller, so the store may be ahead of
 * the file until a later write succeeds.
 */
#include "services/settings_service.hpp"

#include "core/app_mode_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/host_system.hpp"
#include "services/security_service.hpp"
#include "sopora/protocol/protocol.hpp"
#include "sopora/protocol/server_config.hpp"
#include "sopora/protocol/server_files.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace sopora {

namespace {
const QString kTag = QStringLiteral("SettingsService");

// The file's one definition, filled from the security settings as they are now.
QByteArray serverConfigText(int port, const SecurityService& security) {
    protocol::config::SecuritySettings settings{.requireTrusted = security.requireTrusted(),
                                                .testMode = security.testMode()};
    // Copied at the time of the call: a phone trusted later reaches the file only with the next
    // write.
    for (const TrustedPhone& phone : security.trustedPhones()) {
        settings.trusted.push_back(
            {.name = phone.name.toStdString(), .mac = phone.mac.toStdString(), .ip = phone.ip.toStdString()});
    }
    return QByteArray::fromStdString(protocol::config::encode(port, settings));
}

}  // namespace

// The name under which the port is stored: with a different text, ports saved earlier would no
// longer be found and the default would apply.
const QString SettingsService::kPortKey = QStringLiteral("server_port");
const QString SettingsService::kMigrationPopupShownKey = QStringLiteral("migration_popup_shown");

SettingsService::SettingsService(keystal::LoggerService& logger, keystal::PreferenceStore& prefs,
                                 AppModeService& appModeService, SecurityService& security)
    : _logger(logger), _prefs(prefs), _appModeService(appModeService), _security(security) {}

QCoro::Task<void> SettingsService::init() {
    _logger.log(QStringLiteral("✅ SettingsService initialized"), kTag, keystal::LogLevel::success);
    co_return;
}

int SettingsService::port() const {
    return storedPort(_prefs);
}

// Static, so the port can be read from a store without a service object.
int SettingsService::storedPort(const keystal::PreferenceStore& prefs) {
    return prefs.getInt(kPortKey).value_or(protocol::kDefaultPort);
}

QCoro::Task<void> SettingsService::setPort(int port) {
    // Checked before anything is changed: a refused port leaves store and file as they were, and
    // the exception reaches the caller when it awaits the task.
    if (!protocol::isValidPort(port)) {
        _logger.log(QStringLiteral("❌ Invalid port: %1").arg(port), kTag, keystal::LogLevel::error);
        throw std::invalid_argument("Port must be between " + std::to_string(protocol::kMinPort) + " and " +
                                    std::to_string(protocol::kMaxPort));
    }
    // Setting the current port again does not rewrite the file. With nothing stored yet, setting
    // the default port also ends here and stores no entry.
    if (port == this->port()) {
        co_return;
    }
    _prefs.setInt(kPortKey, port);
    _logger.log(QStringLiteral("🔌 Port changed to: %1").arg(port), kTag, keystal::LogLevel::info);
    if (_appModeService.isStandalone()) {
        co_await _writeServerConfig(port);
    }
}

QCoro::Task<void> SettingsService::syncServerConfig() {
    co_await _writeServerConfig(port());
}

bool SettingsService::migrationPopupShown() const {
    return _prefs.getBool(kMigrationPopupShownKey).value_or(false);
}

QCoro::Task<void> SettingsService::setMigrationPopupShown() {
    _prefs.setBool(kMigrationPopupShownKey, true);
    co_return;
}

QString SettingsService::serverConfigPath() {
    const platform::HostSystem& host = platform::HostSystem::current();
    const QString programData = host.environmentVariable(QStringLiteral("PROGRAMDATA")).value_or(QString());
    const QString executableFolder = host.executableDirectory();
    // A missing PROGRAMDATA goes in as an empty path, an unknown executable folder as nullopt. The
    // UTF-16 conversions keep non-ASCII folder names intact whatever the system's 8-bit encoding.
    const auto path = protocol::configFilePath(
        std::filesystem::path(programData.toStdU16String()),
        executableFolder.isEmpty() ? std::nullopt
                                   : std::optional(std::filesystem::path(executableFolder.toStdU16String())));
    return path ? QString::fromStdU16String(path->u16string()) : QString();
}

QCoro::Task<void> SettingsService::_writeServerConfig(int port) {
    try {
        const QString path = serverConfigPath();
        if (path.isEmpty()) {
            throw std::runtime_error("neither PROGRAMDATA nor the executable's folder is known");
        }
        const QString folder = QFileInfo(path).path();
        // mkpath() also succeeds when the folder already exists, so this holds for the first write
        // and later ones.
        if (!QDir().mkpath(folder)) {
            throw std::runtime_error(QStringLiteral("cannot create the folder %1").arg(folder).toStdString());
        }
        const QByteArray text = serverConfigText(port, _security);
        // Written aside and renamed into place: the server must never read a half-written file.
        QSaveFile file(path);
        // The installed boot-time server reads the file as another member of its group (the folder is shared
        // through it), so the group may read it whatever this user's umask; it holds nothing private.
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(file.permissions() | QFileDevice::ReadGroup) ||
            file.write(text) != text.size() || !file.commit()) {
            // Reached at the first step that fails, since the later ones are then skipped. Without
            // a successful commit, QSaveFile leaves the previous configuration in place and
            // discards the new text.
            throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
        }
        _logger.log(QStringLiteral("📋 Server config written: ") + path, kTag, keystal::LogLevel::info);
    } catch (...) {
        _logger.log(
            QStringLiteral("⚠️ Failed to write server config: ") + keystal::errorText(std::current_exception()),
            kTag, keystal::LogLevel::warning);
    }
    co_return;
}

}  // namespace sopora
