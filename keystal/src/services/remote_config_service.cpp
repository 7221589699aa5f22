/*
 * Provides a remote configuration that holds no values: init and getString only log a warning, and
 * each lookup gives the same result whatever the key.
 */
#include "keystal/services/remote_config_service.hpp"

#include "keystal/services/logger_service.hpp"

namespace keystal {

namespace {
const QString kTag = QStringLiteral("RemoteConfigService");
}  // namespace

RemoteConfigService::RemoteConfigService(LoggerService& logger) : _logger(logger) {}

QCoro::Task<void> RemoteConfigService::init() {
    _logger.log(QStringLiteral("⚠️ Remote Config not supported on windows"), kTag, LogLevel::warning);
    co_return;
}

QString RemoteConfigService::getString(const QString& key) {
    Q_UNUSED(key);
    _logger.log(QStringLiteral("⚠️ Remote config not available, returning empty string"), kTag, LogLevel::warning);
    // This is a null QString, so callers must bring their own default.
    return QString();
}

}  // namespace keystal
