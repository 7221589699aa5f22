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

UrlOpener& UrlOpener::current() {
    if (_override() != nullptr) {
        return *_override();
    }
    static DesktopUrlOpener opener;
    return opener;
}

UrlOpener*& UrlOpener::_override() {
    static UrlOpener* instance = nullptr;
    return instance;
}

ScopedUrlOpener::ScopedUrlOpener(UrlOpener& opener) : _previous(UrlOpener::_override()) {
    UrlOpener::_override() = &opener;
}

ScopedUrlOpener::~ScopedUrlOpener() {
    UrlOpener::_override() = _previous;
}

}  // namespace sopora::platform
