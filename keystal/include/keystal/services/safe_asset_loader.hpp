#pragma once
// Reads one language's translation file from the application's resources and never fails: a missing or broken
// file is reported to the localisation service and yields no texts, so every text shows its key.

#include "keystal/locales/locale.hpp"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace keystal {

class SafeAssetLoader {
public:
    using ErrorReporter = std::function<void(const QString& error)>;

    explicit SafeAssetLoader(ErrorReporter reportError);

    // The texts of `locale` from "<path>/<language code>.json"; nested objects become dotted keys.
    QHash<QString, QString> load(const QString& path, const Locale& locale) const;

    // The resource name of a language's file; the country and script are not used.
    static QString fileName(const QString& path, const Locale& locale);
    static QHash<QString, QString> flatten(const QJsonObject& object);

private:
    ErrorReporter _reportError;
};

}  // namespace keystal
