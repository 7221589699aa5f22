/*
 * Keeps the theme choice as a text in the preference store and turns it back into a ThemeMode on
 * every read, with no cached copy. themeModeName serves both directions: setThemeMode writes its
 * text and themeMode compares against it, so the two cannot drift apart.
 */
#include "services/theme_service.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"

namespace sopora {

QString themeModeName(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::system:
            return QStringLiteral("system");
        case ThemeMode::light:
            return QStringLiteral("light");
        case ThemeMode::dark:
            return QStringLiteral("dark");
    }
    return QStringLiteral("light");
}

const QString ThemeService::kTag = QStringLiteral("ThemeService");
// Changing this key or the mode names makes existing choices read as light.
const QString ThemeService::kThemeModeKey = QStringLiteral("theme_mode");

ThemeService::ThemeService(keystal::LoggerService& logger, keystal::PreferenceStore& prefs)
    : _logger(logger), _prefs(prefs) {}

QCoro::Task<void> ThemeService::init() {
    _logger.log(QStringLiteral("✅ ThemeService initialized"), kTag, keystal::LogLevel::success);
    co_return;
}

ThemeMode ThemeService::themeMode() const {
    const std::optional<QString> stored = _prefs.getString(kThemeModeKey);
    // Matched exactly: "Dark" is not a text this service ever wrote.
    for (const ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
        // An empty optional equals none of the names, so a missing entry falls through to light.
        if (stored == themeModeName(mode)) {
            return mode;
        }
    }
    return ThemeMode::light;
}

QCoro::Task<void> ThemeService::setThemeMode(ThemeMode mode) {
    // Compares with the effective mode: choosing light on a fresh installation returns here and
    // leaves the key absent.
    if (mode == themeMode()) {
        co_return;
    }
    const QString text = themeModeName(mode);
    _prefs.setString(kThemeModeKey, text);
    _logger.log(QStringLiteral("🎨 Theme changed to: ") + text, kTag, keystal::LogLevel::info);
}

}  // namespace sopora
