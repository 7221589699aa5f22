#pragma once
// Prepares localisation at start-up and remembers the most recent translation file that failed to load, so
// the home view can tell the user once. Owns the localisation layer the screens use.

#include "keystal/locales/locale.hpp"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace keystal {

class LocalizationLayer;
class LoggerService;
class PreferenceStore;

class LocalizationService {
public:
    static const QString kName;
    static const QString kDefaultTranslationsPath;

    LocalizationService(LoggerService& logger, QList<Locale> supportedLocales, Locale fallbackLocale,
                        PreferenceStore& preferences, QString translationsPath = kDefaultTranslationsPath);
    virtual ~LocalizationService();

    virtual QCoro::Task<void> init();

    // Remembers `error` (a later failure replaces an earlier one) and logs it.
    void reportLoadError(const QString& error);
    const std::optional<QString>& loadError() const { return _loadError; }

    const QList<Locale>& supportedLocales() const { return _supportedLocales; }
    const Locale& fallbackLocale() const { return _fallbackLocale; }

    // Built with a SafeAssetLoader bound to this service.
    LocalizationLayer& layer() { return *_layer; }

private:
    LoggerService& _logger;
    QList<Locale> _supportedLocales;
    Locale _fallbackLocale;
    std::optional<QString> _loadError;
    std::unique_ptr<LocalizationLayer> _layer;
};

}  // namespace keystal
