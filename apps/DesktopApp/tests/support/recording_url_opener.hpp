#pragma once
// Stands in for the default browser: records every address it is asked to open and opens nothing. Installed
// for the life of the object.

#include "platform/url_opener.hpp"

#include <QList>
#include <QUrl>

namespace sopora::testing {

class RecordingUrlOpener : public platform::UrlOpener {
public:
    bool canOpen(const QUrl&) const override { return browserAvailable; }
    bool open(const QUrl& url) override {
        opened.append(url);
        return true;
    }

    bool browserAvailable = true;
    QList<QUrl> opened;

private:
    platform::ScopedUrlOpener _installed{*this};
};

}  // namespace sopora::testing
