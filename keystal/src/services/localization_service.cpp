/*
 * Starts the translation layer and turns its failures into log lines. The constructor wires an
 * asset loader into the layer; load errors come back through reportLoadError, which keeps the
 * latest one and logs a warning. init awaits the layer and logs success or failure.
 */
#include "keystal/services/localization_service.hpp"

#include "keystal/services/localization_layer.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/services/safe_asset_loader.hpp"
#include "keystal/util/error_text.hpp"

namespace keystal {

const QString LocalizationService::kName = QStringLiteral("Localization Service");
const QString LocalizationService::kDefaultTranslationsPath = QStringLiteral("assets/translations");

LocalizationService::LocalizationService(LoggerService& logger, QList<Locale> supportedLocales, Locale fallbackLocale,
                                         PreferenceStore& preferences, QString translationsPath)
    : _logger(logger), _supportedLocales(std::move(supportedLocales)), _fallbackLocale(std::move(fallbackLocale)) {
    // The callback holds a bare this, and the lambda given to the layer carries a copy of it, so
    // the service must stay at the same address while the layer can still load.
    SafeAssetLoader loader([this](const QString& error) { reportLoadError(error); });
    _layer = std::make_unique<LocalizationLayer>(
        preferences, _supportedLocales, _fallbackLocale, std::move(translationsPath),
        [loader](const QString& path, const Locale& locale) { return loader.load(path, locale); });
}

LocalizationService::~LocalizationService() = default;

QCoro::Task<void> LocalizationService::init() {
    // Null means no failure. An exception with an empty message still counts as one, because
    // QString::fromUtf8("") is empty but not null.
    QString failure;
    try {
        co_await _layer->ensureInitialized();
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure.isNull()) {
        _logger.log(QStringLiteral("✅ Localization Service initialized"), kName, LogLevel::success);
    } else {
        // C++ exceptions carry no stack trace, so the line holds the error's text alone.
        _logger.log(QStringLiteral("❌ ") + kName + QStringLiteral(" failed to initialize: ") + failure, kName,
                    LogLevel::error);
    }
}

void LocalizationService::reportLoadError(const QString& error) {
    _loadError = error;
    _logger.log(QStringLiteral("⚠️ Translation load error: ") + error, kName, LogLevel::warning);
}

}  // namespace keystal
