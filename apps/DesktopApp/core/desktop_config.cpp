#include "core/desktop_config.hpp"

#include "keystal/locales/app_locales.hpp"
#include "keystal/services/localization_service.hpp"

namespace sopora {

QString appVersion() {
    return QStringLiteral(SOPORA_APP_VERSION);
}

QUrl ProductLinks::onSite(const QString& path) const {
    QUrl url = webSite;
    QString base = url.path();
    if (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    url.setPath(base + path);
    return url;
}

const ProductLinks& productLinks() {
    static const ProductLinks links{
        .webSite = QUrl(QStringLiteral("https://sopora.app")),
        .docsPath = QStringLiteral("/docs"),
        .versionFilePath = QStringLiteral("/latest_version.txt"),
        .downloadPage = QUrl(QStringLiteral("https://sopora.app/download")),
        .playStorePage = QUrl(QStringLiteral("https://play.google.com/store/apps/details?id=app.sopora.mobile")),
        .appStorePage = QUrl(QStringLiteral("https://apps.apple.com/app/sopora-mobile/id0000000000")),
    };
    return links;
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
