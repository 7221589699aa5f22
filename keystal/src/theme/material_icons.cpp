/*
 * Registers the bundled icon font and draws its glyphs as icons in a given colour. font asks
 * family for the name, and the first such call loads the font, so a QGuiApplication must exist by
 * then.
 */
#include "keystal/theme/material_icons.hpp"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <QStringList>

namespace keystal {

QString MaterialIcons::family() {
    static const QString name = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/keystal/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        // An empty name marks a failed load. It is kept like a good one, so loading is not tried
        // again.
        return families.isEmpty() ? QString() : families.first();
    }();
    return name;
}

QFont MaterialIcons::font(int pixelSize) {
    QFont font(family());
    font.setPixelSize(pixelSize);
    // Without this, Qt could take a glyph the icon font lacks from some other font.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QIcon MaterialIcons::icon(char16_t codePoint, const QColor& color, int pixelSize) {
    // Drawn at twice the size so the glyph stays sharp on high-density screens.
    QPixmap pixmap(pixelSize * 2, pixelSize * 2);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(color);
        painter.setFont(font(pixelSize * 2));
        painter.drawText(pixmap.rect(), Qt::AlignCenter, text(codePoint));
    }
    // Set after painting, so the drawing above works in raw pixels: size 24 is drawn on 48 by 48
    // pixels and then shown as 24 by 24 units.
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

}  // namespace keystal
