#include "platform/network_queries.hpp"

#include "platform/linux/linux_network_queries.hpp"
#include "platform/windows/windows_network_queries.hpp"

namespace sopora::platform {

NetworkQueries*& NetworkQueries::_override() {
    static NetworkQueries* queries = nullptr;
    return queries;
}

NetworkQueries& NetworkQueries::current() {
    if (_override() != nullptr) {
        return *_override();
    }
#ifdef Q_OS_WIN
    static WindowsNetworkQueries queries;
#else
    static LinuxNetworkQueries queries;
#endif
    return queries;
}

ScopedNetworkQueries::ScopedNetworkQueries(NetworkQueries& queries) : _previous(NetworkQueries::_override()) {
    NetworkQueries::_override() = &queries;
}

ScopedNetworkQueries::~ScopedNetworkQueries() {
    NetworkQueries::_override() = _previous;
}

}  // namespace sopora::platform
