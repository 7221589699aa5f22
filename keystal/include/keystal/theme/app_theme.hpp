#pragma once
// The product's look: the named colours, the light and dark themes with their text styles and colour extension,
// and the window-wide style sheet built from a theme. The theme in force is process-wide; views that paint
// themselves read it and repaint when ThemeNotifier says it changed.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

#include <array>

namespace keystal {

// Named colours of the light look, built on first use.
class AppColors {
public:
    static const QColor& backgroundWarmWhite();
};

// Named colours of the dark look, built on first use.
class AppColorsDark {
public:
    static const QColor& backgroundWarmBlack();
};

// Any extra set of colours a theme may carry.
class ThemeExtension {
public:
    virtual ~ThemeExtension() = default;
};

// Seventeen extra colours that travel with a theme and fade along with it.
class AppThemeExtension : public ThemeExtension {
public:
    static constexpr std::size_t kSlots = 17;

    AppThemeExtension() = default;
    explicit AppThemeExtension(std::array<QColor, kSlots> colors) : _colors(colors) {}

    static AppThemeExtension light();
    static AppThemeExtension dark();

    const std::array<QColor, kSlots>& colors() const { return _colors; }

    // Channel by channel from this extension's colours to `other`'s; another kind of extension gives this one.
    AppThemeExtension lerp(const ThemeExtension* other, double t) const;

    bool operator==(const AppThemeExtension& other) const { return _colors == other._colors; }

private:
    std::array<QColor, kSlots> _colors{};
};

enum class TextStyle {
    headlineMedium,
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};

struct ThemeData {
    bool dark = false;
    QColor primary, onPrimary;
    QColor secondary, onSecondary;
    QColor tertiary, onTertiary;
    QColor error, onError;
    QColor surface, onSurface, onSurfaceVariant;
    // A slightly darker surface for highlighted tiles and lines.
    QColor surfaceContainer;
    QColor outline, outlineVariant;
    QColor background;
    QColor appBarBackground, appBarForeground;
    QColor card;
    QColor shadow;
    int buttonRadius = 12;
    AppThemeExtension extension;
};

class AppTheme {
public:
    static const ThemeData& lightTheme();
    static const ThemeData& darkTheme();

    // The theme in force in the window; the light one until set.
    static const ThemeData& current();
    static void setCurrent(const ThemeData& theme);

    // The text style's font; `weight` (100-900) replaces the style's weight when given.
    static QFont font(TextStyle style, int weight = 0);

    // The style sheet of the whole window for `theme`.
    static QString styleSheet(const ThemeData& theme);
};

// Raises changed() whenever AppTheme::setCurrent installs a theme.
class ThemeNotifier : public QObject {
    Q_OBJECT

public:
    static ThemeNotifier& instance();

signals:
    void changed();
};

// "#AARRGGBB"-free colour text for style sheets: rgba(r, g, b, a).
QString cssColor(const QColor& color);
// `color` with its opacity set to `opacity` (0 to 1).
QColor withOpacity(QColor color, double opacity);

// The contrast ratio of two opaque colours as accessibility guidelines define it: 1 (none) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);
// Text that must stay readable: `foreground` itself when it has at least `minimum` contrast on `background`,
// otherwise the same hue made darker (on a light background) or lighter (on a dark one) until it has.
inline constexpr double kMinimumTextContrast = 4.5;
QColor legibleOn(const QColor& foreground, const QColor& background, double minimum = kMinimumTextContrast);

}  // namespace keystal
