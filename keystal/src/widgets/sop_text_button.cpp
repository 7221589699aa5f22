/*
 * A push button without an icon that keeps its label key and translates it in the constructor and
 * again on a LanguageChange event. Font and cursor are set once, at construction.
 */
#include "keystal/widgets/sop_text_button.hpp"

#include "keystal/theme/app_theme.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace keystal {

SopTextButton::SopTextButton(QString labelKey, QWidget* parent) : QPushButton(parent), _labelKey(std::move(labelKey)) {
    setProperty("sopRole", QStringLiteral("text"));
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::font(TextStyle::bodyMedium));
    setText(QCoreApplication::translate("keystal", _labelKey.toUtf8().constData()));
}

void SopTextButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        setText(QCoreApplication::translate("keystal", _labelKey.toUtf8().constData()));
    }
    // The base class gets the event too, so QPushButton's own reaction is kept.
    QPushButton::changeEvent(event);
}

}  // namespace keystal
