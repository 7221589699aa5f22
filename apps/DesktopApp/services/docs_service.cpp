#include "services/docs_service.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/services/remote_config_service.hpp"
#include "platform/url_opener.hpp"

namespace sopora {

const QString DocsService::kTag = QStringLiteral("DocsService");

DocsService::DocsService(keystal::RemoteConfigService& remoteConfig, keystal::LoggerService& logger, QUrl webSite,
                         QString docsPath)
    : _remoteConfig(remoteConfig), _logger(logger), _webSite(std::move(webSite)), _docsPath(std::move(docsPath)) {}

QString DocsService::_buildIndexUrl(const QString& language) {
    // Asked so that a remote override could be added later; the desktop has no remote configuration, so the
    // answer is always empty and the built-in address is used.
    [[maybe_unused]] const QString remote = _remoteConfig.getString(QStringLiteral("docs_index_url"));
    QString site = _webSite.toString();
    // The site may be written with or without its root slash ("https://host/" or "https://host").
    while (site.endsWith(QLatin1Char('/'))) {
        site.chop(1);
    }
    return site + _docsPath + QLatin1Char('/') + language + QLatin1Char('/');
}

QCoro::Task<void> DocsService::openDocs(QString languageCode) {
    const QString address = _buildIndexUrl(languageCode);
    _logger.log(QStringLiteral("Opening docs in browser: ") + address, kTag, keystal::LogLevel::info);
    platform::UrlOpener& opener = platform::UrlOpener::current();
    const QUrl url(address);
    if (!opener.canOpen(url) || !opener.open(url)) {
        _logger.log(QStringLiteral("Failed to open docs URL: ") + address, kTag, keystal::LogLevel::error);
    }
    co_return;
}

}  // namespace sopora
