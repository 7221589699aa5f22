/*
 * Chooses the interface locale, loads its texts and keeps the installed translator in step with
 * it. start() applies the best supported match for the stored or device locale; setLocale()
 * applies a new choice and stores it. Both go through _apply, which swaps the texts, has Qt notify
 * the widgets and then emits localeChanged().
 */
#include "keystal/services/localization_layer.hpp"

#include "keystal/services/key_translator.hpp"
#include "keystal/storage/preference_store.hpp"

#include <QCoreApplication>
#include <QLocale>

namespace keystal {

const QString LocalizationLayer::kLocaleKey = QStringLiteral("locale");

LocalizationLayer::LocalizationLayer(PreferenceStore& preferences, QList<Locale> supportedLocales,
                                     Locale fallbackLocale, QString translationsPath, Loader loader,
                                     DeviceLocaleReader deviceLocale, QObject* parent)
    : QObject(parent),
      _preferences(preferences),
      _supported(std::move(supportedLocales)),
      _fallback(std::move(fallbackLocale)),
      _path(std::move(translationsPath)),
      _loader(std::move(loader)),
      _deviceLocale(deviceLocale ? std::move(deviceLocale) : [] { return QLocale::system().name(); }),
      _current(_fallback),
      _translator(std::make_unique<KeyTranslator>()) {}

LocalizationLayer::~LocalizationLayer() {
    if (_started && QCoreApplication::instance() != nullptr) {
        QCoreApplication::removeTranslator(_translator.get());
    }
}

QCoro::Task<void> LocalizationLayer::ensureInitialized() {
    _prepare();
    co_return;
}

void LocalizationLayer::_prepare() {
    if (_prepared) {
        return;
    }
    const std::optional<QString> stored = _preferences.getString(kLocaleKey);
    // An empty stored value counts as no choice, so the device locale decides.
    _storedLocale = stored && !stored->isEmpty() ? std::optional<Locale>(Locale::parse(*stored)) : std::nullopt;
    _deviceLocaleValue = Locale::parse(_deviceLocale());
    _prepared = true;
}

void LocalizationLayer::start() {
    if (_started) {
        return;
    }
    _prepare();
    _apply(selectStartLocale(_storedLocale, _deviceLocaleValue, _supported, _fallback));
}

// The match found is what gets saved, not the request: with en and es supported and en as
// fallback, asking for pt applies and stores en. Saving comes after localeChanged(), so directly
// connected slots still find the old preference.
void LocalizationLayer::setLocale(const Locale& locale) {
    const Locale chosen = selectStartLocale(locale, Locale{}, _supported, _fallback);
    _apply(chosen);
    _preferences.setString(kLocaleKey, chosen.toString());
}

void LocalizationLayer::_apply(const Locale& locale) {
    _current = locale;
    // The texts go in before the reinstall, since widgets may translate again as soon as the event
    // reaches them. Without a loader the table is empty and translate() returns the keys.
    _translator->setTexts(_loader ? _loader(_path, locale) : QHash<QString, QString>{});
    if (QCoreApplication::instance() != nullptr) {
        // Re-installing is what sends QEvent::LanguageChange to every widget.
        QCoreApplication::removeTranslator(_translator.get());
        QCoreApplication::installTranslator(_translator.get());
    }
    // Also reached from setLocale(), so a later start() does nothing and keeps that choice.
    _started = true;
    emit localeChanged();
}

QString LocalizationLayer::translate(const QString& key) const {
    return _translator->texts().value(key, key);
}

QString LocalizationLayer::translate(const QString& key, const QHash<QString, QString>& namedArgs) const {
    return withNamedArgs(translate(key), namedArgs);
}

// A stored locale decides alone, so an unsupported one gives the fallback even if the device
// locale is supported. The first pass lets a missing script or country match, so es_MX picks es;
// the second compares languages only, so pt_PT can pick pt_BR. Within a pass the earlier entry
// wins.
Locale LocalizationLayer::selectStartLocale(const std::optional<Locale>& stored, const Locale& device,
                                            const QList<Locale>& supported, const Locale& fallback) {
    const Locale& wanted = stored ? *stored : device;
    const auto partMatches = [](const QString& a, const QString& b) { return a.isEmpty() || b.isEmpty() || a == b; };
    for (const Locale& candidate : supported) {
        if (candidate.languageCode == wanted.languageCode && partMatches(candidate.scriptCode, wanted.scriptCode) &&
            partMatches(candidate.countryCode, wanted.countryCode)) {
            return candidate;
        }
    }
    for (const Locale& candidate : supported) {
        if (candidate.languageCode == wanted.languageCode) {
            return candidate;
        }
    }
    return fallback;
}

}  // namespace keystal
