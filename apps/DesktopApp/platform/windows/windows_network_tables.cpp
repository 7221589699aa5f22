/*
 * Makes both choices by filtering rows already read, with no system call. The address choice goes
 * from routes to adapters, joined by interface index; the MAC choice looks at adapters alone. Row
 * order matters to both, since the first match wins.
 */
#include "platform/windows/windows_network_tables.hpp"

#include <algorithm>

namespace sopora::platform {

namespace {

bool isLinkLocal(const QString& ip) {
    return ip.startsWith(QLatin1String("169.254"));
}

// The pointer refers into `tables.adapters`, so it is valid only while that vector lives
// unchanged.
const WindowsAdapterRow* adapterOf(const WindowsNetworkTables& tables, std::uint32_t interfaceIndex) {
    const auto found = std::find_if(tables.adapters.begin(), tables.adapters.end(),
                                    [&](const WindowsAdapterRow& row) { return row.interfaceIndex == interfaceIndex; });
    return found == tables.adapters.end() ? nullptr : &*found;
}

}  // namespace

std::optional<QString> chooseDefaultRouteAddress(const WindowsNetworkTables& tables) {
    std::vector<WindowsRouteRow> defaults;
    std::copy_if(tables.routes.begin(), tables.routes.end(), std::back_inserter(defaults),
                 [](const WindowsRouteRow& row) {
                     return row.prefixLength == 0 && row.destination == QLatin1String("0.0.0.0");
                 });
    // With metrics 25 and 5, the route of 5 is tried first; if its adapter is disconnected, the
    // route of 25 can still answer.
    std::stable_sort(defaults.begin(), defaults.end(),
                     [](const WindowsRouteRow& a, const WindowsRouteRow& b) { return a.metric < b.metric; });
    for (const WindowsRouteRow& route : defaults) {
        const WindowsAdapterRow* adapter = adapterOf(tables, route.interfaceIndex);
        if (adapter == nullptr || !adapter->up || !adapter->connected || adapter->ipv4.isEmpty()) {
            continue;
        }
        // Only the first address is looked at: a link-local first address passes the route over.
        const QString& ip = adapter->ipv4.first();
        if (!isLinkLocal(ip)) {
            return ip;
        }
    }
    return std::nullopt;
}

std::optional<QString> chooseAdapterMac(const WindowsNetworkTables& tables, const std::optional<QString>& ip) {
    for (const WindowsAdapterRow& adapter : tables.adapters) {
        if (!adapter.up || !adapter.physical || adapter.isVirtual) {
            continue;
        }
        // A given `ip` is compared as exact text, so even a link-local one can match. An adapter
        // without addresses never matches.
        const bool holds = std::any_of(adapter.ipv4.begin(), adapter.ipv4.end(),
                                       [&](const QString& held) { return ip ? held == *ip : !isLinkLocal(held); });
        if (holds) {
            // Empty `mac` bytes give an empty string here, not nullopt.
            return QString::fromLatin1(adapter.mac.toHex('-').toUpper());
        }
    }
    return std::nullopt;
}

}  // namespace sopora::platform
