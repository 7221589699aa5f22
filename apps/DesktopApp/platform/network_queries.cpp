/*
 * Picks the NetworkQueries implementation at compile time, building its one instance on the first
 * call and reusing it afterwards.
 */
#include "platform/network_queries.hpp"

#include "platform/linux/linux_network_queries.hpp"
#include "platform/windows/windows_network_queries.hpp"

namespace sopora::platform {

template <>
NetworkQueries& Seam<NetworkQueries>::systemDefault() {
#ifdef Q_OS_WIN
    static WindowsNetworkQueries queries;
#else
    static LinuxNetworkQueries queries;
#endif
    return queries;
}

}  // namespace sopora::platform
