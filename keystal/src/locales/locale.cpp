/*
 * Splits locale text into language, script and country, and writes those parts back joined by
 * underscores. Parsing is lenient: later parts that fit no slot are skipped, and text without
 * parts gives an empty locale. For example "zh-hant_tw.UTF-8" is read as zh, Hant and TW and
 * written as "zh_Hant_TW".
 */
#include "keystal/locales/locale.hpp"

#include <QRegularExpression>

namespace keystal {

namespace {

// Expects lower case, which parse() ensures; "iw" becomes "he", and codes outside the table pass
// unchanged.
QString currentLanguageCode(const QString& code) {
    static const struct {
        const char* deprecated;
        const char* current;
    } kReplaced[] = {{"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
    for (const auto& r : kReplaced) {
        if (code == QLatin1String(r.deprecated)) {
            return QString::fromLatin1(r.current);
        }
    }
    return code;
}

bool isAlpha(QStringView part) {
    for (const QChar c : part) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))) {
            return false;
        }
    }
    return true;
}

bool isDigits(QStringView part) {
    for (const QChar c : part) {
        if (!c.isDigit()) {
            return false;
        }
    }
    return true;
}

}  // namespace

Locale Locale::parse(QStringView text) {
    const auto cut = [&text](QChar c) {
        const qsizetype at = text.indexOf(c);
        if (at >= 0) {
            text = text.left(at);
        }
    };
    // Drops an encoding or modifier suffix, so "de_DE.UTF-8@euro" becomes "de_DE".
    cut(QLatin1Char('.'));
    cut(QLatin1Char('@'));

    static const QRegularExpression kSeparators(QStringLiteral("[-_]"));
    const QStringList parts = text.toString().split(kSeparators, Qt::SkipEmptyParts);
    Locale locale;
    if (parts.isEmpty()) {
        return locale;
    }
    locale.languageCode = currentLanguageCode(parts.front().toLower());
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        // A script is accepted only once and only before a country, so in "sr_RS_Latn" the last
        // part is ignored.
        if (part.size() == 4 && isAlpha(part) && locale.scriptCode.isEmpty() && locale.countryCode.isEmpty()) {
            locale.scriptCode = part.left(1).toUpper() + part.mid(1).toLower();
        } else if (((part.size() == 2 && isAlpha(part)) || (part.size() == 3 && isDigits(part))) &&
                   locale.countryCode.isEmpty()) {
            // Three digits count as a country too, so "es-419" keeps 419.
            locale.countryCode = part.toUpper();
        }
    }
    return locale;
}

QString Locale::toString() const {
    QString text = languageCode;
    if (!scriptCode.isEmpty()) {
        text += QLatin1Char('_') + scriptCode;
    }
    if (!countryCode.isEmpty()) {
        text += QLatin1Char('_') + countryCode;
    }
    return text;
}

}  // namespace keystal
