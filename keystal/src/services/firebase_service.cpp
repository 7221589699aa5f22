/*
 * Collects the Firebase options, default ones when there is no provider, and passes them to the
 * platform step. That step throws CloudPlatformUnavailable here, which reaches whoever awaits
 * init(); success is logged only when the step returns.
 */
#include "keystal/services/firebase_service.hpp"

#include "keystal/services/logger_service.hpp"

namespace keystal {

const QString FirebaseService::kName = QStringLiteral("Firebase Service");

FirebaseService::FirebaseService(LoggerService& logger, std::shared_ptr<FirebaseOptionsProvider> optionsProvider)
    : _logger(logger), _optionsProvider(std::move(optionsProvider)) {}

QCoro::Task<void> FirebaseService::init() {
    FirebaseOptions options;
    if (_optionsProvider) {
        options = _optionsProvider->options();
    }
    co_await _initializePlatform(std::move(options));
    _logger.log(QStringLiteral("✅ ") + kName + QStringLiteral(" initialized"), kName, LogLevel::success);
}

QCoro::Task<void> FirebaseService::_initializePlatform(FirebaseOptions options) {
    Q_UNUSED(options);
    throw CloudPlatformUnavailable("Firebase platform is not available: this build links no native cloud SDK");
    // Keeps this function a coroutine, so the exception travels in the task instead of leaving the
    // call directly.
    co_return;
}

}  // namespace keystal
