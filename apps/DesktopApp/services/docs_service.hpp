#pragma once
// Opens the product's online documentation, in the interface language, in the user's web browser.

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

namespace keystal {
class LoggerService;
class RemoteConfigService;
}  // namespace keystal

namespace sopora {

class DocsService {
public:
    static const QString kTag;

    // `webSite` and `docsPath`: the product's site and where its documentation lies on it.
    DocsService(keystal::RemoteConfigService& remoteConfig, keystal::LoggerService& logger, QUrl webSite,
                QString docsPath);
    virtual ~DocsService() = default;

    // Opens the documentation index for `languageCode` (the interface language, "de", "es", ...). When no browser
    // can show it, one error line is logged and nothing else happens.
    virtual QCoro::Task<void> openDocs(QString languageCode);

    // The documentation index for `language`: the site, the docs path, "/", the language and "/".
    QString _buildIndexUrl(const QString& language);

private:
    keystal::RemoteConfigService& _remoteConfig;
    keystal::LoggerService& _logger;
    QUrl _webSite;
    QString _docsPath;
};

}  // namespace sopora
