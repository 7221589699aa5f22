#pragma once
// The localisation layer the screens use: the current interface language, switching it (which also stores
// it under the "locale" preference), and key lookup through an installed KeyTranslator.

#include "keystal/locales/locale.hpp"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace keystal {

class KeyTranslator;
class PreferenceStore;

class LocalizationLayer : public QObject {
    Q_OBJECT

public:
    using Loader = std::function<QHash<QString, QString>(const QString& path, const Locale& locale)>;
    using DeviceLocaleReader = std::function<QString()>;

    static const QString kLocaleKey;

    LocalizationLayer(PreferenceStore& preferences, QList<Locale> supportedLocales, Locale fallbackLocale,
                      QString translationsPath, Loader loader, DeviceLocaleReader deviceLocale = {},
                      QObject* parent = nullptr);
    ~LocalizationLayer() override;

    // One-time preparation: reads the stored "locale" preference and the operating system's locale.
    QCoro::Task<void> ensureInitialized();

    // Picks the start locale, loads its texts and installs the translator. Prepares first if needed.
    void start();
    bool isStarted() const { return _started; }

    Locale currentLocale() const { return _current; }
    const QList<Locale>& supportedLocales() const { return _supported; }

    // Switches to the best supported match of `locale`, stores it under "locale" and retranslates every widget.
    void setLocale(const Locale& locale);

    // The active language's text for `key`; the key itself when the language has none (no fallback language).
    QString translate(const QString& key) const;
    QString translate(const QString& key, const QHash<QString, QString>& namedArgs) const;

    // Stored locale if any, else the device's; then the first supported locale that matches it (same language,
    // script and country compared only when both sides have one), else the first with the same language,
    // else the fallback.
    static Locale selectStartLocale(const std::optional<Locale>& stored, const Locale& device,
                                    const QList<Locale>& supported, const Locale& fallback);

signals:
    void localeChanged();

private:
    void _prepare();
    void _apply(const Locale& locale);

    PreferenceStore& _preferences;
    QList<Locale> _supported;
    Locale _fallback;
    QString _path;
    Loader _loader;
    DeviceLocaleReader _deviceLocale;

    bool _prepared = false;
    bool _started = false;
    std::optional<Locale> _storedLocale;
    Locale _deviceLocaleValue;
    Locale _current;
    std::unique_ptr<KeyTranslator> _translator;
};

}  // namespace keystal
