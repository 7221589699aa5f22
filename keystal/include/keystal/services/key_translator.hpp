#pragma once
// A QTranslator that answers translation keys ("header.settings") from the active language's texts, so widgets
// write tr("header.settings") and receive QEvent::LanguageChange when the language changes. A key without a text
// is not translated, so Qt shows the key itself.

#include <QHash>
#include <QString>
#include <QTranslator>

namespace keystal {

class KeyTranslator : public QTranslator {
    Q_OBJECT

public:
    explicit KeyTranslator(QObject* parent = nullptr);

    void setTexts(QHash<QString, QString> texts);
    const QHash<QString, QString>& texts() const { return _texts; }

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    // Installed even without texts, so that switching to a language whose file failed still retranslates
    // every widget (to its keys) instead of leaving the previous language on screen.
    bool isEmpty() const override;

private:
    QHash<QString, QString> _texts;
};

// Replaces every "{name}" in `text` with its value.
QString withNamedArgs(QString text, const QHash<QString, QString>& namedArgs);

}  // namespace keystal
