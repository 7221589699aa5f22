/*
 * Holds the fixed table of languages the program offers, each with a key, a locale and its name in
 * that language, and answers lookups by scanning it. A new entry in the table is enough to extend
 * supportedLocales() and both lookups.
 */
#include "keystal/locales/app_locales.hpp"

namespace keystal {

const QList<AppLocales::Entry>& AppLocales::entries() {
    static const QList<Entry> kEntries = {
        {QStringLiteral("english"), {QStringLiteral("en"), {}, {}}, QStringLiteral("English")},
        {QStringLiteral("spanish"), {QStringLiteral("es"), {}, {}}, QStringLiteral("Español")},
        {QStringLiteral("catalan"), {QStringLiteral("ca"), {}, {}}, QStringLiteral("Català")},
        {QStringLiteral("french"), {QStringLiteral("fr"), {}, {}}, QStringLiteral("Français")},
        {QStringLiteral("german"), {QStringLiteral("de"), {}, {}}, QStringLiteral("Deutsch")},
        {QStringLiteral("italian"), {QStringLiteral("it"), {}, {}}, QStringLiteral("Italiano")},
        {QStringLiteral("portuguese"), {QStringLiteral("pt"), {}, {}}, QStringLiteral("Português")},
        {QStringLiteral("russian"), {QStringLiteral("ru"), {}, {}}, QStringLiteral("Русский")},
        {QStringLiteral("turkish"), {QStringLiteral("tr"), {}, {}}, QStringLiteral("Türkçe")},
        {QStringLiteral("hindi"), {QStringLiteral("hi"), {}, {}}, QStringLiteral("हिन्दी")},
        {QStringLiteral("chinese"), {QStringLiteral("zh"), {}, {}}, QStringLiteral("中文")},
    };
    return kEntries;
}

QList<Locale> AppLocales::supportedLocales() {
    QList<Locale> locales;
    for (const Entry& entry : entries()) {
        locales.append(entry.locale);
    }
    return locales;
}

// The first entry that compares equal wins; a locale outside the table gives "english", so the
// result is always a key that name() knows.
QString AppLocales::keyByLocale(const Locale& locale) {
    for (const Entry& entry : entries()) {
        if (entry.locale == locale) {
            return entry.key;
        }
    }
    return QStringLiteral("english");
}

// Unlike keyByLocale(), an unknown key has no substitute here and gives a null string.
QString AppLocales::name(const QString& key) {
    for (const Entry& entry : entries()) {
        if (entry.key == key) {
            return entry.name;
        }
    }
    return QString();
}

}  // namespace keystal
