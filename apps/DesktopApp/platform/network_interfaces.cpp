/*
 * Lists the host's interfaces through Qt and keeps the addresses that are neither loopback nor
 * link-local. list() converts each interface with fromQt(), which marks loopback addresses but
 * drops none, and the filter then removes them and the interfaces left empty.
 */
#include "platform/network_interfaces.hpp"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>

namespace sopora::platform {

namespace {

// The IPv6 prefix is 10 bits long, so fe80:: up to febf:: counts, not just addresses written with
// fe80.
bool isLinkLocal(const InterfaceAddress& address) {
    const QHostAddress parsed(address.text);
    if (address.isIpv4()) {
        return parsed.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16);
    }
    return parsed.isInSubnet(QHostAddress(QStringLiteral("fe80::")), 10);
}

}  // namespace

template <>
NetworkInterfaces& Seam<NetworkInterfaces>::systemDefault() {
    static QtNetworkInterfaces interfaces;
    return interfaces;
}

std::vector<NetworkInterfaceEntry> QtNetworkInterfaces::list() const {
    std::vector<NetworkInterfaceEntry> interfaces;
    for (const QNetworkInterface& qtInterface : QNetworkInterface::allInterfaces()) {
        interfaces.push_back(fromQt(qtInterface));
    }
    return withoutLoopbackAndLinkLocal(std::move(interfaces));
}

NetworkInterfaceEntry QtNetworkInterfaces::fromQt(const QNetworkInterface& qtInterface) {
    NetworkInterfaceEntry entry{qtInterface.humanReadableName(), qtInterface.name(), {}};
    for (const QNetworkAddressEntry& addressEntry : qtInterface.addressEntries()) {
        const QHostAddress& ip = addressEntry.ip();
        const auto protocol = ip.protocol();
        // The comparisons and the two-valued Family below rely on nothing but IPv4 or IPv6 getting
        // past here.
        if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol) {
            continue;
        }
        // Works on a copy, as the entry's address is const.
        QHostAddress bare = ip;
        bare.setScopeId(QString());  // "fe80::1%eth0" would not read back as an address
        entry.addresses.push_back({protocol == QAbstractSocket::IPv4Protocol ? InterfaceAddress::Family::ipv4
                                                                             : InterfaceAddress::Family::ipv6,
                                   bare.toString(), ip.isLoopback()});
    }
    return entry;
}

std::vector<NetworkInterfaceEntry> withoutLoopbackAndLinkLocal(std::vector<NetworkInterfaceEntry> interfaces) {
    std::vector<NetworkInterfaceEntry> kept;
    for (NetworkInterfaceEntry& entry : interfaces) {
        std::erase_if(entry.addresses,
                      [](const InterfaceAddress& address) { return address.isLoopback || isLinkLocal(address); });
        if (!entry.addresses.empty()) {
            kept.push_back(std::move(entry));
        }
    }
    return kept;
}

}  // namespace sopora::platform
