/*
 * Builds one label-and-value row and keeps it in step with the texts it is given. The constructor
 * creates and styles the child widgets, then passes the first texts to render(), the one place
 * that changes them afterwards. render() stores the raw strings besides displaying them, and the
 * copy button works from those stored strings.
 */
#include "presentation/widgets/sections/info_row.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/widgets/common/notice.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace sopora {

InfoRow::InfoRow(char16_t icon, QString label, QString value, bool copyable, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("infoRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(4);

    _labelView = new QLabel(this);
    _labelView->setObjectName(QStringLiteral("infoLabel"));
    _labelView->setProperty("sopRole", QStringLiteral("muted"));
    _labelView->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium, 600));
    layout->addWidget(_labelView);

    auto* line = new QHBoxLayout();
    line->setSpacing(10);
    _iconView = new QLabel(keystal::MaterialIcons::text(icon), this);
    _iconView->setProperty("sopRole", QStringLiteral("icon"));
    _iconView->setFont(keystal::MaterialIcons::font(22));
    _iconView->setFixedSize(22, 22);
    line->addWidget(_iconView);
    _valueView = new QLabel(this);
    _valueView->setObjectName(QStringLiteral("infoValue"));
    _valueView->setFont(keystal::AppTheme::font(keystal::TextStyle::titleMedium, 500));
    // Plain text keeps a value that happens to contain markup from being rendered as rich text.
    _valueView->setTextFormat(Qt::PlainText);
    _valueView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Ignored takes the text's width out of the layout, so a long value gets only the space left
    // over and can't widen the row or push the copy button out.
    _valueView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(_valueView, 1);
    _copy = new QToolButton(this);
    _copy->setObjectName(QStringLiteral("copyButton"));
    _copy->setProperty("sopRole", QStringLiteral("copy"));
    _copy->setCursor(Qt::PointingHandCursor);
    _copy->setFont(keystal::MaterialIcons::font(18));
    _copy->setText(keystal::MaterialIcons::text(keystal::MaterialIcons::contentCopy));
    _copy->setFixedSize(26, 26);
    connect(_copy, &QToolButton::clicked, this, &InfoRow::_copyToClipboard);
    line->addWidget(_copy);
    layout->addLayout(line);

    render(label, value, copyable);
}

void InfoRow::render(const QString& label, const QString& value, bool copyable) {
    _label = label;
    _value = value;
    _copyable = copyable;
    _labelView->setText(label);
    // The dash exists only on screen: _value stays empty, so hasCopyButton() is false and the dash
    // can't be copied.
    _valueView->setText(value.isEmpty() ? QStringLiteral("-") : value);
    _copy->setVisible(hasCopyButton());
}

bool InfoRow::hasCopyButton() const {
    return _copyable && !_value.isEmpty();
}

void InfoRow::_copyToClipboard() {
    QGuiApplication::clipboard()->setText(_value);
    // Takes the label as last rendered, so the message follows a translated label.
    Notice::show(window(), _label + QStringLiteral(" copied to clipboard"));
}

}  // namespace sopora
