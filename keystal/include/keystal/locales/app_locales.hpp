#pragma once
// The eleven interface languages, in the order the language chooser shows them: key, locale, display name.

#include "keystal/locales/locale.hpp"

#include <QList>
#include <QString>

namespace keystal {

class AppLocales {
public:
    struct Entry {
        QString key;
        Locale locale;
        QString name;
    };

    static const QList<Entry>& entries();
    static QList<Locale> supportedLocales();

    // The key of the first entry whose locale equals `locale`; "english" when none does.
    static QString keyByLocale(const Locale& locale);
    // The display name for `key`; empty for a key that is not in the table.
    static QString name(const QString& key);
};

}  // namespace keystal
