/*
 * Opens addresses through Qt's desktop services; only valid, absolute ones count as openable, and
 * only where the platform supports it.
 */
#include "presentation/system/desktop_url_opener.hpp"

#include "platform/os.hpp"

#include <QDesktopServices>

namespace sopora {

bool DesktopUrlOpener::canOpen(const QUrl& url) const {
    return url.isValid() && !url.isRelative() && platform::desktopOpensWebAddresses();
}

bool DesktopUrlOpener::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

}  // namespace sopora
