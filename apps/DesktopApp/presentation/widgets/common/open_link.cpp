/*
 * Asks the current UrlOpener whether it can show the address before asking it to open it; a
 * refusal at either step is logged and returns false.
 */
#include "presentation/widgets/common/open_link.hpp"

#include "keystal/services/logger_service.hpp"
#include "platform/url_opener.hpp"

namespace sopora {

bool openLink(const QUrl& url, keystal::LoggerService& logger, const QString& tag) {
    platform::UrlOpener& opener = platform::UrlOpener::current();
    if (opener.canOpen(url) && opener.open(url)) {
        return true;
    }
    logger.log(QStringLiteral("❌ Cannot open ") + url.toString(), tag, keystal::LogLevel::error);
    return false;
}

}  // namespace sopora
