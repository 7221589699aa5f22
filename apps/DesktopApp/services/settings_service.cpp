#include "services/settings_service.hpp"

#include "core/app_mode_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/host_system.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <stdexcept>

namespace sopora {

namespace {
const QString kTag = QStringLiteral("SettingsService");
}  // namespace

const QString SettingsService::kPortKey = QStringLiteral("server_port");
const QString SettingsService::kMigrationPopupShownKey = QStringLiteral("migration_popup_shown");
const QString SettingsService::kConfigFileName = QStringLiteral("server_config.json");

SettingsService::SettingsService(keystal::LoggerService& logger, keystal::PreferenceStore& prefs,
                                 AppModeService& appModeService)
    : _logger(logger), _prefs(prefs), _appModeService(appModeService) {}

QCoro::Task<void> SettingsService::init() {
    _logger.log(QStringLiteral("✅ SettingsService initialized"), kTag, keystal::LogLevel::success);
    co_return;
}

int SettingsService::port() const {
    return _prefs.getInt(kPortKey).value_or(protocol::kDefaultPort);
}

QCoro::Task<void> SettingsService::setPort(int port) {
    if (port < protocol::kMinPort || port > protocol::kMaxPort) {
        _logger.log(QStringLiteral("❌ Invalid port: %1").arg(port), kTag, keystal::LogLevel::error);
        throw std::invalid_argument("Port must be between 1 and 65535");
    }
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
    const std::optional<QString> programData = host.environmentVariable(QStringLiteral("PROGRAMDATA"));
    const QString folder = programData && !programData->isEmpty()
                               ? host.conventions().join(*programData, QStringLiteral("Sopora"))
                               : host.executableDirectory();
    return host.conventions().join(folder, kConfigFileName);
}

QCoro::Task<void> SettingsService::_writeServerConfig(int port) {
    try {
        const QString path = serverConfigPath();
        const QString folder = path.left(path.size() - kConfigFileName.size() - 1);
        if (!QDir().mkpath(folder)) {
            throw std::runtime_error(QStringLiteral("cannot create the folder %1").arg(folder).toStdString());
        }
        const QByteArray text =
            QJsonDocument(QJsonObject{{QStringLiteral("port"), port}}).toJson(QJsonDocument::Compact);
        // Written aside and renamed into place: the server must never read a half-written file.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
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
