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
        .webSite = QUrl(QString::fromLatin1(product::kWebsite)),
        .docsPath = QString::fromLatin1(product::kDocsPath),
        .versionFilePath = QString::fromLatin1(product::kVersionFilePath),
        .downloadPage = QUrl(QString::fromLatin1(product::kDownloadPage)),
        .playStorePage = QUrl(QString::fromLatin1(product::kPlayStorePage)),
        .appStorePage = QUrl(QString::fromLatin1(product::kAppStorePage)),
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
