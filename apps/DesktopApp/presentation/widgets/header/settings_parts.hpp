#pragma once
// The pieces the settings popup's sections are built of, so that every section looks alike.

#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace keystal {
class LocalizationLayer;
}

namespace sopora {

namespace settings_parts {

QFont semiBold();
QLabel* iconLabel(char16_t glyph, QWidget* parent, int size = 18);
// A section's title row: its icon and `title` in semi-bold; more can be added to the row's layout at its end.
QWidget* sectionTitle(char16_t icon, QLabel* title, QWidget* parent);
// Every section title is in capitals, as the fixed "STARTUP" is, by the rules of the language shown (English
// without a localisation layer).
QString sectionTitleText(const keystal::LocalizationLayer* localization, const QString& text);
// A row that opens a dialog: its icon, `title` and a chevron.
QPushButton* linkRow(char16_t icon, QLabel* title, QWidget* parent);

}  // namespace settings_parts
}  // namespace sopora
