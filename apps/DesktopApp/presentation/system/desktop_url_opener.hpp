#pragma once
// The desktop's handler of web addresses: the real UrlOpener, which the composition root provides through
// GuiPlatform.

#include "platform/url_opener.hpp"

namespace sopora {

class DesktopUrlOpener : public platform::UrlOpener {
public:
    bool canOpen(const QUrl& url) const override;
    bool open(const QUrl& url) override;
};

}  // namespace sopora
