#pragma once
// Icons drawn from the Material Icons font embedded in the resources: one glyph per icon, tinted like text.

#include <QChar>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace keystal {

class MaterialIcons {
public:
    // Code points of the glyphs the screens use.
    static constexpr char16_t dns = 0xe875;
    static constexpr char16_t fingerprint = 0xe90d;
    static constexpr char16_t vpnLock = 0xe62f;
    static constexpr char16_t contentCopy = 0xe14d;
    static constexpr char16_t powerSettingsNew = 0xe8ac;
    static constexpr char16_t tag = 0xe9ef;
    static constexpr char16_t keyboardArrowDown = 0xe313;
    static constexpr char16_t deleteOutline = 0xe92e;
    static constexpr char16_t menuBook = 0xea19;
    static constexpr char16_t phoneIphone = 0xe325;
    static constexpr char16_t settings = 0xe8b8;
    static constexpr char16_t palette = 0xe40a;
    static constexpr char16_t lightMode = 0xe518;
    static constexpr char16_t darkMode = 0xe51c;
    static constexpr char16_t language = 0xe894;
    static constexpr char16_t launch = 0xe895;
    static constexpr char16_t update = 0xe923;
    static constexpr char16_t chevronRight = 0xe5cc;
    static constexpr char16_t android = 0xe859;
    static constexpr char16_t apple = 0xea80;
    static constexpr char16_t warning = 0xe002;
    static constexpr char16_t warningAmber = 0xf083;
    static constexpr char16_t info = 0xe88e;
    static constexpr char16_t systemUpdate = 0xe62a;
    static constexpr char16_t checkCircleOutline = 0xe92d;
    static constexpr char16_t translate = 0xe8e2;
    static constexpr char16_t errorOutline = 0xe001;
    static constexpr char16_t security = 0xe32a;
    static constexpr char16_t hourglassEmpty = 0xe88b;
    static constexpr char16_t helpOutline = 0xe8fd;
    static constexpr char16_t settingsEthernet = 0xe8be;

    // The icon font's family, loading it on first use; empty when the font could not be loaded.
    static QString family();
    static QFont font(int pixelSize);
    static QString text(char16_t codePoint) { return QString(QChar(codePoint)); }
    // A square icon of the glyph in `color`.
    static QIcon icon(char16_t codePoint, const QColor& color, int pixelSize);
};

}  // namespace keystal
