#include "platform/url_opener.hpp"

#include <QDesktopServices>
#include <QStandardPaths>

namespace sopora::platform {

namespace {

class DesktopUrlOpener : public UrlOpener {
public:
    bool canOpen(const QUrl& url) const override {
        if (!url.isValid() || url.isRelative()) {
            return false;
        }
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
        // The shell always has a handler for web addresses.
        return true;
#else
        // The desktop hands addresses to xdg-open; without it (a bare server, a container) nothing can show one.
        return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
#endif
    }

    bool open(const QUrl& url) override {
        return QDesktopServices::openUrl(url);
    }
};

}  // namespace

template <>
UrlOpener& Seam<UrlOpener>::systemDefault() {
    static DesktopUrlOpener opener;
    return opener;
}

}  // namespace sopora::platform
