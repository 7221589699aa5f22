#pragma once
// Opening an address in the user's default web browser. The real one asks the desktop; tests install a
// recording one with ScopedUrlOpener so that no browser is ever started.

#include <QUrl>

namespace sopora::platform {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Whether something on this machine can show `url` (for a web address: a default browser exists).
    virtual bool canOpen(const QUrl& url) const = 0;
    // Hands `url` to that program without waiting for it; false when the desktop refused it.
    virtual bool open(const QUrl& url) = 0;

    // The opener in use: the desktop's, or one installed by ScopedUrlOpener.
    static UrlOpener& current();

private:
    friend class ScopedUrlOpener;
    static UrlOpener*& _override();
};

// Makes `opener` the current UrlOpener for the life of this object.
class ScopedUrlOpener {
public:
    explicit ScopedUrlOpener(UrlOpener& opener);
    ~ScopedUrlOpener();
    ScopedUrlOpener(const ScopedUrlOpener&) = delete;
    ScopedUrlOpener& operator=(const ScopedUrlOpener&) = delete;

private:
    UrlOpener* _previous;
};

}  // namespace sopora::platform
