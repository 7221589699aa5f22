/*
 * Serves Qt's translation calls from a table of keys, ignoring context and plural count, and fills
 * named placeholders in a text.
 */
#include "keystal/services/key_translator.hpp"

namespace keystal {

KeyTranslator::KeyTranslator(QObject* parent) : QTranslator(parent) {}

void KeyTranslator::setTexts(QHash<QString, QString> texts) {
    _texts = std::move(texts);
}

QString KeyTranslator::translate(const char* context, const char* sourceText, const char* disambiguation, int n) const {
    Q_UNUSED(context);
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (sourceText == nullptr) {
        return QString();
    }
    // A missing key gives a null string, which lets Qt try other translators and finally show the
    // key itself.
    return _texts.value(QString::fromUtf8(sourceText));
}

bool KeyTranslator::isEmpty() const {
    // Qt sends no LanguageChange on installing a translator that reports itself empty, so this
    // holds even without texts.
    return false;
}

QString withNamedArgs(QString text, const QHash<QString, QString>& namedArgs) {
    for (auto it = namedArgs.cbegin(); it != namedArgs.cend(); ++it) {
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
    }
    return text;
}

}  // namespace keystal
