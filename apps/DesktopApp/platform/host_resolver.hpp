#pragma once
// Turns a host name into its addresses without blocking the caller's thread: the system's resolver runs on Qt's
// lookup threads and answers through the event loop. Tests install a fake that answers with chosen addresses, or
// never, through ScopedHostResolver.

#include "platform/seam.hpp"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace sopora::platform {

class HostResolver : public Seam<HostResolver> {
public:
    // The addresses in the resolver's order of preference, or none with `error` set.
    using Done = std::function<void(const QList<QHostAddress>& addresses, const QString& error)>;

    virtual ~HostResolver() = default;

    // `done` runs once, on `context`'s thread, unless `context` is gone by then.
    virtual void lookup(const QString& host, QObject* context, Done done) = 0;
};

template <>
HostResolver& Seam<HostResolver>::systemDefault();

using ScopedHostResolver = Seam<HostResolver>::Scoped;

}  // namespace sopora::platform
