/*
 * Holds the light and dark palettes and the one current theme, and derives fonts and the style
 * sheet from theme values. Both palettes are built once, on first use. setCurrent copies a theme
 * over the current one and then emits the notifier's changed signal, so listeners that read
 * current() see the new values. The colour helpers near the end write style sheet colours, set
 * opacity and shift a colour until its contrast suffices.
 */
#include "keystal/theme/app_theme.hpp"

#include <algorithm>
#include <cmath>

namespace keystal {

namespace {

// Reads 0xAARRGGBB. fromRgba keeps the alpha byte, whereas the QColor constructor for a QRgb
// ignores it and makes the colour opaque.
QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

ThemeData buildLight() {
    ThemeData t;
    t.dark = false;
    t.primary = argb(0xFFDCA24C);
    t.onPrimary = Qt::white;
    t.secondary = argb(0xFFFFE08F);
    t.onSecondary = argb(0xFF2E2E2E);
    t.tertiary = argb(0xFFF6F5F3);
    t.onTertiary = Qt::black;
    t.error = argb(0xFFB00020);
    t.onError = Qt::white;
    t.surface = argb(0xFFFFFFFD);
    t.onSurface = argb(0xFF1E1E1E);
    t.onSurfaceVariant = argb(0xFF6B6B6B);
    t.surfaceContainer = argb(0xFFF1EFEC);
    t.outline = argb(0xFFBDBDBD);
    t.outlineVariant = argb(0xFFE0E0E0);
    t.background = argb(0xFFF6F5F3);
    // Copies the value as it stands now, so primary has to be assigned before this line, and
    // surface before card.
    t.appBarBackground = t.primary;
    t.appBarForeground = Qt::white;
    t.card = t.surface;
    t.shadow = QColor(0, 0, 0, 28);
    t.extension = AppThemeExtension::light();
    return t;
}

ThemeData buildDark() {
    ThemeData t;
    t.dark = true;
    t.primary = argb(0xFFB2833D);
    t.onPrimary = Qt::white;
    t.secondary = argb(0xFF3A3A3A);
    t.onSecondary = argb(0xFFE0E0E0);
    t.tertiary = argb(0xFF121212);
    t.onTertiary = argb(0xFFE0E0E0);
    t.error = argb(0xFFCF6679);
    t.onError = argb(0xFF2C2C2C);
    t.surface = argb(0xFF303030);
    t.onSurface = argb(0xFFEAEAEA);
    t.onSurfaceVariant = argb(0xFFABABAB);
    t.surfaceContainer = argb(0xFF3A3A3A);
    t.outline = argb(0xFF555555);
    t.outlineVariant = argb(0xFF444444);
    t.background = argb(0xFF121212);
    t.appBarBackground = argb(0xFF303030);
    t.appBarForeground = argb(0xFFEAEAEA);
    t.card = argb(0xFF303030);
    // Alpha 90 of 255 is about 35 %, against about 11 % (28) in the light palette, because a faint
    // shadow would hardly show on dark surfaces.
    t.shadow = QColor(0, 0, 0, 90);
    t.extension = AppThemeExtension::dark();
    return t;
}

// A separate copy that starts out light, so assigning to it leaves the two built palettes
// untouched.
ThemeData& currentTheme() {
    static ThemeData theme = AppTheme::lightTheme();
    return theme;
}

// Rounds to the nearest step: 1000 to 2000 at t = 0.25 gives 750 + 500 = 1250. Keep t within 0 to
// 1, as beyond it the result can leave the quint16 range.
quint16 lerpChannel(quint16 from, quint16 to, double t) {
    return static_cast<quint16>(std::lround(from * (1.0 - t) + to * t));
}

}  // namespace

const QColor& AppColors::backgroundWarmWhite() {
    // Being local to the function, the colour is built when first asked for, so
    // AppThemeExtension::light() does not depend on the initialization order of globals.
    static const QColor color = withOpacity(Qt::white, 0.9);
    return color;
}

const QColor& AppColorsDark::backgroundWarmBlack() {
    static const QColor color = withOpacity(argb(0xFF1A1A1A), 0.9);
    return color;
}

// The colours are identified by position alone. light() and dark() must list them in the same
// order, because lerp mixes slot i of one with slot i of the other.
AppThemeExtension AppThemeExtension::light() {
    return AppThemeExtension({argb(0xFFC05AD9), argb(0xFFEAD4F7), argb(0xFF6B7DE8), argb(0xFFE3E8FB), argb(0xFFE85D5D),
                              argb(0xFFFAD4D4), argb(0xFF66BB6A), argb(0xFFE6F4EA), argb(0xFFBDBDBD), argb(0xFF008D05),
                              argb(0xFF9C0B00), argb(0xFFFF9800), argb(0xFF008D05), argb(0xFFBDBDBD),
                              AppColors::backgroundWarmWhite(), argb(0xFF9E9E9E), QColor(Qt::white)});
}

AppThemeExtension AppThemeExtension::dark() {
    return AppThemeExtension({argb(0xFFCE70E0), argb(0xFF2A1A30), argb(0xFF8090F0), argb(0xFF1C2040), argb(0xFFEF7070),
                              argb(0xFF361C1C), argb(0xFF7ACC7E), argb(0xFF1A2E1D), argb(0xFF444444), argb(0xFF5B9E5F),
                              argb(0xFFC4544F), argb(0xFFE8A845), argb(0xFF5B9E5F), argb(0xFF444444),
                              AppColorsDark::backgroundWarmBlack(), argb(0xFF6E6E6E), QColor(Qt::white)});
}

AppThemeExtension AppThemeExtension::lerp(const ThemeExtension* other, double t) const {
    const auto* target = dynamic_cast<const AppThemeExtension*>(other);
    // A null pointer and an extension of another type both end up here, and the result is then
    // this extension unchanged, whatever t is.
    if (target == nullptr) {
        return *this;
    }
    std::array<QColor, kSlots> mixed;
    for (std::size_t i = 0; i < kSlots; ++i) {
        // At full channel precision, so t = 0 and t = 1 give the end colours exactly.
        const QRgba64 a = _colors[i].rgba64();
        const QRgba64 b = target->_colors[i].rgba64();
        mixed[i] =
            QColor(QRgba64::fromRgba64(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                                       lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t)));
    }
    return AppThemeExtension(mixed);
}

const ThemeData& AppTheme::lightTheme() {
    static const ThemeData theme = buildLight();
    return theme;
}

const ThemeData& AppTheme::darkTheme() {
    static const ThemeData theme = buildDark();
    return theme;
}

// The reference points at the shared theme, which setCurrent overwrites in place. Someone holding
// it sees the new theme after a switch; keep a copy to hold on to the old values.
const ThemeData& AppTheme::current() {
    return currentTheme();
}

void AppTheme::setCurrent(const ThemeData& theme) {
    // Must come before the signal, because directly connected listeners read current() while it is
    // being emitted. The signal goes out even if the theme is the same as before.
    currentTheme() = theme;
    emit ThemeNotifier::instance().changed();
}

// A weight above 0 overrides the style's own: titleSmall with 0 gives 14 px at weight 700, and
// with 400 it gives 14 px at weight 400 with the same letter spacing.
QFont AppTheme::font(TextStyle style, int weight) {
    struct Spec {
        int size;
        int weight;
        double letterSpacing;
    };
    // Stays in force for a style the switch does not know, and matches bodyMedium.
    Spec spec{15, 400, 0.0};
    switch (style) {
        case TextStyle::headlineMedium:
            spec = {24, 600, 0.2};
            break;
        case TextStyle::headlineSmall:
            spec = {22, 600, 0.0};
            break;
        case TextStyle::titleLarge:
            spec = {22, 600, 0.0};
            break;
        case TextStyle::titleMedium:
            spec = {18, 600, 0.0};
            break;
        case TextStyle::titleSmall:
            spec = {14, 700, 0.5};
            break;
        case TextStyle::bodyMedium:
            spec = {15, 400, 0.0};
            break;
        case TextStyle::bodySmall:
            spec = {12, 400, 0.0};
            break;
        case TextStyle::labelLarge:
            spec = {16, 600, 0.0};
            break;
        case TextStyle::labelMedium:
            spec = {13, 500, 0.3};
            break;
        case TextStyle::labelSmall:
            spec = {10, 600, 0.5};
            break;
    }
    QFont font;
    font.setPixelSize(spec.size);
    font.setWeight(static_cast<QFont::Weight>(weight > 0 ? weight : spec.weight));
    if (spec.letterSpacing != 0.0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, spec.letterSpacing);
    }
    return font;
}

QString AppTheme::styleSheet(const ThemeData& t) {
    // Rules match the dynamic property sopRole, along with current, first and last on suggestions.
    // Qt does not re-evaluate them when a property changes on a widget that is already styled, so
    // it has to be polished again. For suggestions, the hover rule is as specific as the current
    // one and comes later, so hover wins on the current row.
    const QString css = QStringLiteral(R"(
QWidget[sopRole="page"] { background: %1; }
QLabel { color: %2; background: transparent; }
QLabel[sopRole="muted"] { color: %3; }
QLabel[sopRole="primaryText"] { color: %4; }
QLabel[sopRole="icon"] { color: %3; }
QWidget[sopRole="card"] { background: %5; border-radius: 16px; }
QWidget[sopRole="bar"] { background: %5; border-bottom: 1px solid %6; }
QWidget[sopRole="headerBar"] { background: %1; border-bottom: 1px solid %6; }
QWidget[sopRole="drawer"] { background: %5; border-left: 1px solid %6; }
QWidget[sopRole="drawerBottom"] { background: %5; border-top: 1px solid %6; }
QFrame[sopRole="divider"] { background: %6; border: none; }
QPushButton[sopRole="outlined"] { color: %4; background: transparent; border: 2px solid %4; border-radius: 12px;
    padding: 12px 24px; }
QPushButton[sopRole="outlined"]:hover { background: %7; }
QPushButton[sopRole="outlined"]:pressed { background: %8; }
QPushButton[sopRole="text"] { color: %3; background: transparent; border: none; border-radius: 12px;
    padding: 8px 12px; }
QPushButton[sopRole="text"]:hover { background: %9; }
QPushButton[sopRole="text"]:pressed { background: %8; }
QToolButton[sopRole="copy"] { color: %3; background: transparent; border: none; border-radius: 6px; }
QToolButton[sopRole="copy"]:hover { background: %9; }
QLineEdit[sopRole="port"] { color: %2; background: transparent; border: none; padding: 0px; }
QLineEdit[sopRole="port"]:disabled { color: %3; }
QWidget[sopRole="overlay"] { background: %5; border-radius: 16px; border: 1px solid %6; }
QPushButton[sopRole="suggestion"] { color: %2; background: transparent; border: none; text-align: left;
    padding: 10px 16px; border-radius: 0px; }
QPushButton[sopRole="suggestion"][current="true"] { background: %9; }
QPushButton[sopRole="suggestion"]:hover { background: %7; }
QPushButton[sopRole="suggestion"][first="true"] { border-top-left-radius: 16px; border-top-right-radius: 16px; }
QPushButton[sopRole="suggestion"][last="true"] { border-bottom-left-radius: 16px; border-bottom-right-radius: 16px; }
QLabel[sopRole="toast"] { color: %10; background: %11; border-radius: 8px; padding: 10px 16px; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 0px; }
QScrollBar::handle:vertical { background: %12; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)");
    // The toast reverses the theme, light on dark and dark on light, so it stands out from the
    // page.
    const QColor toastBackground = t.dark ? QColor(0xEA, 0xEA, 0xEA) : QColor(0x32, 0x32, 0x32);
    const QColor toastText = t.dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xFA, 0xFA, 0xFA);
    // The first call fills the nine lowest markers, %1 to %9, and the second the remaining %10 to
    // %12. Argument order therefore has to follow the marker numbers. %7 and %8 are the primary
    // colour at 8 % and 18 %, for hover and pressed.
    return css
        .arg(cssColor(t.background), cssColor(t.onSurface), cssColor(t.onSurfaceVariant), cssColor(t.primary),
             cssColor(t.surface), cssColor(t.outlineVariant), cssColor(withOpacity(t.primary, 0.08)),
             cssColor(withOpacity(t.primary, 0.18)), cssColor(t.surfaceContainer))
        .arg(cssColor(toastText), cssColor(toastBackground), cssColor(t.outline));
}

ThemeNotifier& ThemeNotifier::instance() {
    static ThemeNotifier notifier;
    return notifier;
}

// Alpha is written as an integer from 0 to 255, which Qt style sheets accept, and not as the 0 to
// 1 fraction of web CSS: an opacity of 0.08 comes out as 20.
QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Replaces the alpha rather than scaling it, so a colour that was already translucent loses its
// former opacity. The opacity must lie within 0 to 1.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

namespace {

// The WCAG relative luminance: each channel is converted from sRGB to linear light and then
// weighted, giving 0 for black and 1 for white. Alpha is ignored, so a translucent colour counts
// as opaque.
double relativeLuminance(const QColor& color) {
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The order of the arguments does not matter. Equal colours give 1, and black with white gives
    // 1.05 / 0.05 = 21; the added 0.05 also keeps the divisor above zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor legibleOn(const QColor& foreground, const QColor& background, double minimum) {
    // Near this luminance black and white contrast about equally: at 0.18 black reaches 0.23 /
    // 0.05 = 4.6 and white 1.05 / 0.23 = 4.57. On such mid-tone backgrounds a minimum well above
    // 4.5 cannot be met, and the step limit ends the loop.
    const bool darken = relativeLuminance(background) > 0.18;
    QColor color = foreground;
    // Small steps in lightness keep the hue; black or white at the end always reach the minimum asked for here.
    for (int step = 0; step < 100 && contrastRatio(color, background) < minimum; ++step) {
        const float lightness = color.lightnessF() + (darken ? -0.01F : 0.01F);
        // The clamp is needed because fromHslF rejects values outside 0 to 1. Greys have hue -1,
        // which fromHslF accepts, so they stay grey.
        color = QColor::fromHslF(color.hslHueF(), color.hslSaturationF(), std::clamp(lightness, 0.0F, 1.0F),
                                 color.alphaF());
    }
    // The loop leaves an HSL colour behind, and QColor treats colours with different specs as
    // unequal, so the result is always returned as RGB.
    return color.toRgb();
}

}  // namespace keystal
