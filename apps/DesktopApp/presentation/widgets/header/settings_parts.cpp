/*
 * Makes the fonts, icons and rows that the settings sections share. The row builders take a label
 * made by the caller, move it into the row and set its font, but never its text. The caller keeps
 * the pointer and fills the text in again when the language changes.
 */
#include "presentation/widgets/header/settings_parts.hpp"

#include "keystal/services/localization_layer.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

namespace sopora::settings_parts {

QFont semiBold() {
    return keystal::AppTheme::font(keystal::TextStyle::bodyMedium, 600);
}

QLabel* iconLabel(char16_t glyph, QWidget* parent, int size) {
    auto* icon = new QLabel(keystal::MaterialIcons::text(glyph), parent);
    icon->setFont(keystal::MaterialIcons::font(size));
    icon->setProperty("sopRole", QStringLiteral("icon"));
    // Lets clicks through to whatever lies below, which linkRow needs for the icons inside its
    // button.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    return icon;
}

QWidget* sectionTitle(char16_t icon, QLabel* title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(icon, row));
    title->setParent(row);
    title->setFont(semiBold());
    layout->addWidget(title);
    // The stretch pushes a widget added later to the right edge, as the theme switch is.
    layout->addStretch(1);
    return row;
}

// The language matters for letters such as the Turkish i, whose capital can keep its dot.
QString sectionTitleText(const keystal::LocalizationLayer* localization, const QString& text) {
    const QString language =
        localization != nullptr ? localization->currentLocale().languageCode : QStringLiteral("en");
    return QLocale(language).toUpper(text);
}

QPushButton* linkRow(char16_t icon, QLabel* title, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    // The button's size hint ignores the layout inside it, so the height has to be set.
    button->setFixedHeight(36);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    row->addWidget(iconLabel(icon, button));
    title->setParent(button);
    title->setFont(semiBold());
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The title takes the spare width and so keeps the chevron at the right edge.
    row->addWidget(title, 1);
    row->addWidget(iconLabel(keystal::MaterialIcons::chevronRight, button));
    return button;
}

}  // namespace sopora::settings_parts
