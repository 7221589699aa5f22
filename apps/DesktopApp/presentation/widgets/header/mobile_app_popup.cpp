/*
 * Builds a fixed-width card with a title and two store tiles, and hands the matching page to
 * openLink when a tile is clicked. The constructor makes the widgets once and leaves them without
 * translated texts or colours. _retranslate and _applyStyle fill those in, first at the end of
 * construction and then again on each language or theme change, so nothing has to be rebuilt.
 */
#include "presentation/widgets/header/mobile_app_popup.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/common/open_link.hpp"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sopora {

const QString MobileAppPopup::kTag = QStringLiteral("MobileAppPopup");

// The addresses are taken by value and moved into the members, while the logger is kept by
// reference and must outlive the popup.
MobileAppPopup::MobileAppPopup(QUrl playStorePage, QUrl appStorePage, keystal::LoggerService& logger, QWidget* parent)
    : QWidget(parent),
      _playStorePage(std::move(playStorePage)),
      _appStorePage(std::move(appStorePage)),
      _logger(logger) {
    setObjectName(QStringLiteral("mobileAppPopup"));
    // Without this attribute a QWidget subclass does not paint the background that its style sheet
    // gives it, and the rounded card would be missing.
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(kWidth);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 40));
    // The widget takes ownership of the effect. An alpha of 40 out of 255 makes the shadow about
    // 16 % black.
    setGraphicsEffect(shadow);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(12);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    auto* icon = new QLabel(keystal::MaterialIcons::text(keystal::MaterialIcons::phoneIphone), this);
    icon->setFont(keystal::MaterialIcons::font(18));
    icon->setProperty("sopRole", QStringLiteral("icon"));
    titleRow->addWidget(icon);
    _title = new QLabel(this);
    _title->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium, 600));
    titleRow->addWidget(_title, 1);
    layout->addLayout(titleRow);

    auto* stores = new QHBoxLayout();
    stores->setSpacing(8);
    // Store names are the stores' own, the same in every language.
    _playStore = _buildStoreOption(QStringLiteral("Play Store"), keystal::MaterialIcons::android,
                                   QStringLiteral("playStoreTile"));
    _appStore =
        _buildStoreOption(QStringLiteral("App Store"), keystal::MaterialIcons::apple, QStringLiteral("appStoreTile"));
    // Equal stretch factors give both tiles the same share of the width, whatever their labels
    // need.
    stores->addWidget(_playStore, 1);
    stores->addWidget(_appStore, 1);
    layout->addLayout(stores);
    connect(_playStore, &QPushButton::clicked, this, &MobileAppPopup::_openPlayStore);
    connect(_appStore, &QPushButton::clicked, this, &MobileAppPopup::_openAppStore);

    // The notifier is shared by the whole application. With the popup as receiver, Qt drops the
    // connection when the popup is destroyed.
    connect(&keystal::ThemeNotifier::instance(), &keystal::ThemeNotifier::changed, this, &MobileAppPopup::_applyStyle);
    // Both calls come last because _retranslate uses the title and both tiles without checking
    // them for null.
    _applyStyle();
    _retranslate();
}

// Makes a button with a layout of its own, so that the glyph stands above the name. The style
// sheet finds the tile by its storeTile property, the tests and other code by its object name.
QPushButton* MobileAppPopup::_buildStoreOption(const QString& name, char16_t icon, const QString& objectName) {
    auto* tile = new QPushButton(this);
    tile->setObjectName(objectName);
    tile->setProperty("storeTile", true);
    tile->setCursor(Qt::PointingHandCursor);
    // A push button's size hint looks at its own text and icon, not at a layout inside it, so the
    // height is fixed by hand. The margins leave 64 - 2 * 8 = 48 pixels for glyph, gap and name.
    tile->setFixedHeight(64);
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    auto* glyph = new QLabel(keystal::MaterialIcons::text(icon), tile);
    glyph->setFont(keystal::MaterialIcons::font(22));
    glyph->setAlignment(Qt::AlignCenter);
    glyph->setProperty("sopRole", QStringLiteral("primaryText"));
    // Glyph and name let the mouse through; otherwise they would cover the button and take its
    // clicks and hover.
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* label = new QLabel(name, tile);
    label->setFont(keystal::AppTheme::font(keystal::TextStyle::bodySmall, 600));
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(glyph);
    layout->addWidget(label);
    return tile;
}

void MobileAppPopup::_openPlayStore() {
    openLink(_playStorePage, _logger, kTag);
}

void MobileAppPopup::_openAppStore() {
    openLink(_appStorePage, _logger, kTag);
}

void MobileAppPopup::_retranslate() {
    _title->setText(trKey("header.downloadFrom"));
    _playStore->setToolTip(trKey("header.playStoreHint"));
    _appStore->setToolTip(trKey("header.appStoreHint"));
}

// Only a language change is handled here, and every event still goes on to QWidget. Setting the
// style sheet also sends a change event, which passes through without calling _applyStyle again.
void MobileAppPopup::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        _retranslate();
    }
    QWidget::changeEvent(event);
}

// Writes the current theme's colours into the sheet as fixed values, which is why it has to run
// again after each theme change. The pressed tile gets the primary colour at 18 % opacity.
void MobileAppPopup::_applyStyle() {
    const keystal::ThemeData& t = keystal::AppTheme::current();
    using keystal::cssColor;
    setStyleSheet(QStringLiteral(R"(
#mobileAppPopup { background: %1; border-radius: 16px; }
QPushButton[storeTile="true"] { background: %2; border: none; border-radius: 8px; }
QPushButton[storeTile="true"]:hover { border: 1px solid %3; }
QPushButton[storeTile="true"]:pressed { background: %4; }
)")
                      .arg(cssColor(t.surface), cssColor(t.surfaceContainer), cssColor(t.outlineVariant),
                           cssColor(keystal::withOpacity(t.primary, 0.18))));
}

}  // namespace sopora
