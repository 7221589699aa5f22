/*
 * Supplies the application's fixed values: its version, its web addresses and the configuration
 * handed to keystal. The addresses start from the shipped constants and may have their web site
 * replaced by a loopback one from the environment. The result is kept in a function-local static,
 * so changing the variable after the first call has no effect.
 */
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

ProductLinks shippedProductLinks() {
    return ProductLinks{
        .webSite = QUrl(QString::fromLatin1(product::kWebsite)),
        .docsPath = QString::fromLatin1(product::kDocsPath),
        .versionFilePath = QString::fromLatin1(product::kVersionFilePath),
        .downloadPage = QUrl(QString::fromLatin1(product::kDownloadPage)),
        .playStorePage = QUrl(QString::fromLatin1(product::kPlayStorePage)),
        .appStorePage = QUrl(QString::fromLatin1(product::kAppStorePage)),
    };
}

std::optional<QUrl> loopbackWebSite(const QString& value) {
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment()) {
        return std::nullopt;
    }
    // Addresses, not names: "localhost" is whatever the resolver says it is.
    const QString host = url.host();
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("::1")) {
        return std::nullopt;
    }
    return url;
}

const ProductLinks& productLinks() {
    static const ProductLinks links = [] {
        ProductLinks shipped = shippedProductLinks();
        const QString value = qEnvironmentVariable(kWebSiteVariable);
        if (value.isEmpty()) {
            return shipped;
        }
        const std::optional<QUrl> site = loopbackWebSite(value);
        if (!site) {
            qWarning("%s ignored: only http://127.0.0.1 or http://[::1] addresses are taken", kWebSiteVariable);
            return shipped;
        }
        shipped.webSite = *site;
        // Follows the change of webSite because downloadPage is a full URL of its own and would
        // still point to the shipped site; the store pages stay as shipped.
        shipped.downloadPage = shipped.onSite(QStringLiteral("/download"));
        return shipped;
    }();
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
