#pragma once
// The host's network interfaces with their addresses, as the address choice and the VPN test see them: no
// loopback and no link-local addresses (169.254.0.0/16, fe80::/10), and no interface left without an address.
// QtNetworkInterfaces is the real one; tests install a fixed list with ScopedNetworkInterfaces.

#include "platform/seam.hpp"

#include <QList>
#include <QString>

#include <vector>

class QNetworkInterface;

namespace sopora::platform {

struct InterfaceAddress {
    enum class Family { ipv4, ipv6 };

    Family family = Family::ipv4;
    QString text;  // dotted decimal for IPv4
    bool isLoopback = false;

    bool isIpv4() const { return family == Family::ipv4; }
    bool operator==(const InterfaceAddress&) const = default;
};

struct NetworkInterfaceEntry {
    QString name;        // the name users see ("Wi-Fi", "eth0"); the name tests run on it
    QString systemName;  // the kernel's name, for looking the interface up in the OS's own tables
    std::vector<InterfaceAddress> addresses;

    bool operator==(const NetworkInterfaceEntry&) const = default;
};

class NetworkInterfaces : public Seam<NetworkInterfaces> {
public:
    virtual ~NetworkInterfaces() = default;

    // In the platform's order, addresses in each interface's order.
    virtual std::vector<NetworkInterfaceEntry> list() const = 0;
};

// The enumeration through QNetworkInterface.
class QtNetworkInterfaces : public NetworkInterfaces {
public:
    std::vector<NetworkInterfaceEntry> list() const override;

    static NetworkInterfaceEntry fromQt(const QNetworkInterface& qtInterface);
};

// Removes loopback and link-local addresses, then the interfaces that kept none.
std::vector<NetworkInterfaceEntry> withoutLoopbackAndLinkLocal(std::vector<NetworkInterfaceEntry> interfaces);

template <>
NetworkInterfaces& Seam<NetworkInterfaces>::systemDefault();

// Makes a fake the current NetworkInterfaces for the life of this object.
using ScopedNetworkInterfaces = Seam<NetworkInterfaces>::Scoped;

}  // namespace sopora::platform
