#include "platform/url_opener.hpp"

namespace sopora::platform {

namespace {

// A process without a GUI has no browser to hand an address to.
class NoUrlOpener : public UrlOpener {
public:
    bool canOpen(const QUrl& /*url*/) const override { return false; }
    bool open(const QUrl& /*url*/) override { return false; }
};

}  // namespace

template <>
UrlOpener& Seam<UrlOpener>::systemDefault() {
    static NoUrlOpener opener;
    return opener;
}

}  // namespace sopora::platform
