/*
 * Finds the host's outgoing IPv4 address and an adapter's MAC address by joining two sources on
 * the interface name: the kernel's text files under the proc and sys roots, and the list from
 * NetworkInterfaces. An unreadable route table throws, while an unreadable file under the sys root
 * just counts as no value. Both queries are coroutines without a co_await, so their file reads
 * block the calling thread.
 */
#include "platform/linux/linux_network_queries.hpp"

#include "platform/network_interfaces.hpp"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace sopora::platform {

namespace {

constexpr unsigned kRouteUp = 0x1;  // RTF_UP

struct DefaultRoute {
    QString interfaceName;
    qlonglong metric = 0;
};

// These files end in a newline, which must go before callers can compare the value. Returns
// nullopt when the file cannot be opened, but an empty string when it is empty.
std::optional<QString> readTrimmed(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromLatin1(file.readAll()).trimmed();
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask ...; numbers in hexadecimal except RefCnt, Use, Metric.
std::vector<DefaultRoute> parseDefaultRoutes(const QString& table) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    std::vector<DefaultRoute> routes;
    const QStringList lines = table.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i) {  // the first line names the columns
        const QStringList fields = lines[i].split(whiteSpace, Qt::SkipEmptyParts);
        // The mask is field 7, so a shorter row cannot be judged and is skipped.
        if (fields.size() < 8) {
            continue;
        }
        bool flagsOk = false;
        bool metricOk = false;
        const unsigned flags = fields[3].toUInt(&flagsOk, 16);
        const qlonglong metric = fields[6].toLongLong(&metricOk);
        // The row "eth0 00000000 0101A8C0 0003 0 0 100 00000000" passes: destination and mask are
        // zero and 0x3 has the up bit, which gives {eth0, 100}. With the mask 00FFFFFF it would be
        // skipped.
        if (fields[1] != QLatin1String("00000000") || fields[7] != QLatin1String("00000000") || !flagsOk || !metricOk ||
            (flags & kRouteUp) == 0) {
            continue;
        }
        routes.push_back({fields[0], metric});
    }
    // Stable, so that routes of equal metric keep the order of the kernel's table.
    std::stable_sort(routes.begin(), routes.end(),
                     [](const DefaultRoute& a, const DefaultRoute& b) { return a.metric < b.metric; });
    return routes;
}

std::optional<QString> firstIpv4(const NetworkInterfaceEntry& entry) {
    for (const InterfaceAddress& address : entry.addresses) {
        if (address.isIpv4() && !address.isLoopback) {
            return address.text;
        }
    }
    return std::nullopt;
}

// With an `ip` the text must match exactly. Without one, an IPv4 address will do unless it is
// loopback or link-local (169.254.x.x), which a host gives itself when no address was assigned.
bool holds(const NetworkInterfaceEntry& entry, const std::optional<QString>& ip) {
    return std::any_of(entry.addresses.begin(), entry.addresses.end(), [&ip](const InterfaceAddress& address) {
        if (!address.isIpv4() || address.isLoopback) {
            return false;
        }
        return ip ? address.text == *ip : !address.text.startsWith(QLatin1String("169.254."));
    });
}

}  // namespace

LinuxNetworkQueries::LinuxNetworkQueries(QString procRoot, QString sysRoot)
    : _procRoot(std::move(procRoot)), _sysRoot(std::move(sysRoot)) {}

QCoro::Task<std::optional<QString>> LinuxNetworkQueries::defaultRouteAddress() {
    const QString path = _procRoot + QStringLiteral("/net/route");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()).toStdString());
    }
    const std::vector<DefaultRoute> routes = parseDefaultRoutes(QString::fromLatin1(file.readAll()));
    if (routes.empty()) {
        co_return std::nullopt;
    }
    const std::vector<NetworkInterfaceEntry> interfaces = NetworkInterfaces::current().list();
    // A route whose interface is down, not listed or without an IPv4 address does not end the
    // search; the route with the next higher metric gets its turn.
    for (const DefaultRoute& route : routes) {
        const QString state = _operState(route.interfaceName);
        // Tunnels and point-to-point links report "unknown" while they carry traffic.
        if (state != QLatin1String("up") && state != QLatin1String("unknown")) {
            continue;
        }
        const auto entry = std::find_if(interfaces.begin(), interfaces.end(), [&route](const auto& candidate) {
            return candidate.systemName == route.interfaceName;
        });
        if (entry == interfaces.end()) {
            continue;
        }
        if (auto address = firstIpv4(*entry)) {
            co_return address;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LinuxNetworkQueries::adapterMacAddress(std::optional<QString> ip) {
    for (const NetworkInterfaceEntry& entry : NetworkInterfaces::current().list()) {
        // Stricter than defaultRouteAddress(): the state "unknown" does not pass here.
        if (!holds(entry, ip) || _operState(entry.systemName) != QLatin1String("up") ||
            !QFileInfo::exists(_netDirectory(entry.systemName) + QStringLiteral("/device"))) {
            continue;
        }
        // The first match ends the search even if its address file cannot be read; the result is
        // then nullopt.
        co_return readTrimmed(_netDirectory(entry.systemName) + QStringLiteral("/address"));
    }
    co_return std::nullopt;
}

QString LinuxNetworkQueries::_netDirectory(const QString& interfaceName) const {
    return _sysRoot + QStringLiteral("/class/net/") + interfaceName;
}

// An unreadable state becomes an empty string, which equals neither "up" nor "unknown", so both
// queries pass over the interface.
QString LinuxNetworkQueries::_operState(const QString& interfaceName) const {
    return readTrimmed(_netDirectory(interfaceName) + QStringLiteral("/operstate")).value_or(QString());
}

}  // namespace sopora::platform
