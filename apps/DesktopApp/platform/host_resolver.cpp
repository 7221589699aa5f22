/*
 * Looks host names up through QHostInfo, which answers later through the event loop, and reduces
 * its result to the addresses and an error text that is empty on success.
 */
#include "platform/host_resolver.hpp"

#include <QHostInfo>

namespace sopora::platform {

namespace {

class SystemHostResolver : public HostResolver {
public:
    void lookup(const QString& host, QObject* context, Done done) override {
        QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo& info) {
            done(info.addresses(), info.error() == QHostInfo::NoError ? QString() : info.errorString());
        });
    }
};

}  // namespace

template <>
HostResolver& Seam<HostResolver>::systemDefault() {
    static SystemHostResolver resolver;
    return resolver;
}

}  // namespace sopora::platform
