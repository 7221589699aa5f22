#include "core/desktop_config.hpp"

#include "keystal/locales/app_locales.hpp"
#include "keystal/services/localization_service.hpp"

namespace sopora {

QString appVersion() {
    return QStringLiteral(SOPORA_APP_VERSION);
}

keystal::FirebaseOptions DesktopFirebaseOptionsProvider::options() const {
    return {};
}

const keystal::KeystalConfig& desktopAppConfig() {
    static const keystal::KeystalConfig config{
        std::make_shared<DesktopFirebaseOptionsProvider>(),
        keystal::AppLocales::supportedLocales(),
        keystal::Locale{QStringLiteral("en"), {}, {}},
        keystal::LocalizationService::kDefaultTranslationsPath,
        true,
        QString::fromLatin1(kOrganizationName),
        QString::fromLatin1(kApplicationName),
    };
    return config;
}

}  // namespace sopora
