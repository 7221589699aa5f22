#pragma once
// The user's choice between the system's colour scheme, the light theme and the dark theme, kept in the per-user
// preferences. A fresh installation, or a stored text it does not know, reads as light.

#include <QCoro/QCoroTask>
#include <QString>

namespace keystal {
class LoggerService;
class PreferenceStore;
}  // namespace keystal

namespace sopora {

enum class ThemeMode { system, light, dark };

// "system", "light" or "dark": the stored text.
QString themeModeName(ThemeMode mode);

class ThemeService {
public:
    static const QString kTag;
    static const QString kThemeModeKey;

    ThemeService(keystal::LoggerService& logger, keystal::PreferenceStore& prefs);
    virtual ~ThemeService() = default;

    virtual QCoro::Task<void> init();

    // A failing preference store is reported to the caller.
    ThemeMode themeMode() const;
    // The mode in force again writes and logs nothing.
    virtual QCoro::Task<void> setThemeMode(ThemeMode mode);

private:
    keystal::LoggerService& _logger;
    keystal::PreferenceStore& _prefs;
};

}  // namespace sopora
