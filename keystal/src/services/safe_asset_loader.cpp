/*
 * Reads a translation file from the Qt resources and flattens its nested JSON into a map from
 * dotted keys to texts. When the file cannot be opened, parsed or used as an object, load passes
 * one message to the reporter and returns an empty map.
 */
#include "keystal/services/safe_asset_loader.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace keystal {

namespace {

// Walks the tree depth first, adding one key part per level: {"home": {"title": "Hi"}} gives
// "home.title" = "Hi". If two paths flatten to the same key, the later insert replaces the earlier
// one.
void flattenInto(QHash<QString, QString>& texts, const QString& prefix, const QJsonValue& value) {
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            flattenInto(texts, prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key(), it.value());
        }
    } else if (value.isString()) {
        texts.insert(prefix, value.toString());
    } else if (value.isDouble() || value.isBool()) {
        texts.insert(prefix, value.toVariant().toString());
    }
    // Arrays and nulls carry no text a key could show.
}

}  // namespace

SafeAssetLoader::SafeAssetLoader(ErrorReporter reportError) : _reportError(std::move(reportError)) {}

QString SafeAssetLoader::fileName(const QString& path, const Locale& locale) {
    // Only the language code counts, so locales that differ just by region share a file:
    // "assets/translations" with "en" gives "assets/translations/en.json".
    return path + QLatin1Char('/') + locale.languageCode + QStringLiteral(".json");
}

QHash<QString, QString> SafeAssetLoader::flatten(const QJsonObject& object) {
    QHash<QString, QString> texts;
    flattenInto(texts, QString(), object);
    return texts;
}

QHash<QString, QString> SafeAssetLoader::load(const QString& path, const Locale& locale) const {
    const QString name = fileName(path, locale);
    QString error;
    QFile file(QStringLiteral(":/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        // The two-string arg fills both markers in one pass, so a "%2" inside the file name is not
        // taken for a marker.
        error = QStringLiteral("Unable to load translation file %1: %2").arg(name, file.errorString());
    } else {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            error = QStringLiteral("Translation file %1 is not valid JSON: %2 at offset %3")
                        .arg(name, parseError.errorString())
                        .arg(parseError.offset);
        } else if (!document.isObject()) {
            error = QStringLiteral("Translation file %1 does not hold a JSON object").arg(name);
        } else {
            return flatten(document.object());
        }
    }
    // Only failures get here, as success has returned above. The reporter may be empty, and
    // calling an empty std::function would throw.
    if (_reportError) {
        _reportError(error);
    }
    return {};
}

}  // namespace keystal
