/*
 * Answers the start-up of crash reporting with one logged warning that it is not supported; init()
 * contacts no service and then completes normally.
 */
#include "keystal/services/firebase_crashlytics_service.hpp"

#include "keystal/services/logger_service.hpp"

namespace keystal {

const QString FirebaseCrashlyticsService::kName = QStringLiteral("Firebase Crashlytics Service");

FirebaseCrashlyticsService::FirebaseCrashlyticsService(LoggerService& logger) : _logger(logger) {}

QCoro::Task<void> FirebaseCrashlyticsService::init() {
    _logger.log(QStringLiteral("⚠️ Crashlytics not supported on windows"), kName, LogLevel::warning);
    co_return;
}

}  // namespace keystal
