#pragma once
// Opening an address in the user's default web browser. The real one asks the desktop, which is the GUI's: it
// lives in presentation/ and the composition root provides it; without it (a process with no GUI) nothing can be
// opened. Tests install a recording one with ScopedUrlOpener so that no browser is ever started.

#include "platform/seam.hpp"

#include <QUrl>

namespace sopora::platform {

class UrlOpener : public Seam<UrlOpener> {
public:
    virtual ~UrlOpener() = default;

    // Whether something on this machine can show `url` (for a web address: a default browser exists).
    virtual bool canOpen(const QUrl& url) const = 0;
    // Hands `url` to that program without waiting for it; false when the desktop refused it.
    virtual bool open(const QUrl& url) = 0;
};

template <>
UrlOpener& Seam<UrlOpener>::systemDefault();

// Makes a fake the current UrlOpener for the life of this object.
using ScopedUrlOpener = Seam<UrlOpener>::Scoped;

}  // namespace sopora::platform
