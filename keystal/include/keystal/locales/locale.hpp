#pragma once
// A locale as the interface languages use it: a language code with optional script and country, so that
// "pt_BR", "es-MX" and "zh-Hans-CN" can be matched against the language-only locales the app supports.

#include <QString>
#include <QStringView>

namespace keystal {

struct Locale {
    QString languageCode;
    QString scriptCode;   // e.g. "Hans"; empty when not given
    QString countryCode;  // e.g. "BR"; empty when not given

    // Accepts "-" or "_" between parts and ignores an encoding or modifier suffix ("en_US.UTF-8", "de_DE@euro").
    // Deprecated language codes are replaced by their current ones ("iw" becomes "he").
    static Locale parse(QStringView text);

    // Parts joined by "_": "es", "pt_BR", "zh_Hans_CN".
    QString toString() const;

    bool operator==(const Locale&) const = default;
};

}  // namespace keystal
