/*
 * A push button whose icon and caption are derived from stored inputs: the constructor keeps the
 * label key, icon code and size so that both can be rebuilt at any time. A theme change renders
 * the icon again in the current primary colour, and a language change looks the caption up again.
 */
#include "keystal/widgets/sop_outlined_button.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace keystal {

SopOutlinedButton::SopOutlinedButton(QString labelKey, char16_t icon, int iconSize, QWidget* parent)
    : QPushButton(parent), _labelKey(std::move(labelKey)), _icon(icon), _iconSize(iconSize) {
    setProperty("sopRole", QStringLiteral("outlined"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(AppTheme::font(TextStyle::titleMedium));
    setIconSize(QSize(iconSize, iconSize));
    // Passing this as the context object ends the connection when the button is destroyed, so the
    // lambda cannot run on a dead button.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] { _restyle(); });
    _restyle();
    _retranslate();
}

void SopOutlinedButton::_retranslate() {
    // The gap between icon and label is the leading space: about 8 units at this size.
    setText(QStringLiteral(" ") + QCoreApplication::translate("keystal", _labelKey.toUtf8().constData()));
}

void SopOutlinedButton::_restyle() {
    setIcon(MaterialIcons::icon(_icon, AppTheme::current().primary, _iconSize));
}

void SopOutlinedButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        _retranslate();
    }
    QPushButton::changeEvent(event);
}

}  // namespace keystal
