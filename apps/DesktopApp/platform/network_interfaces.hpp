#pragma once
// The host's network interfaces with their addresses, as the address choice and the VPN test see them: no
// loopback and no link-local addresses (169.254.0.0/16, fe80::/10), and no interface left without an address.
// QtNetworkInterfaces is the real one; tests install a fixed list with ScopedNetworkInterfaces.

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

class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;

    // In the platform's order, addresses in each interface's order.
    virtual std::vector<NetworkInterfaceEntry> list() const = 0;

    // The implementation in use: QtNetworkInterfaces, or one installed by ScopedNetworkInterfaces.
    static NetworkInterfaces& current();

private:
    friend class ScopedNetworkInterfaces;
    static NetworkInterfaces*& _override();
};

// The enumeration through QNetworkInterface.
class QtNetworkInterfaces : public NetworkInterfaces {
public:
    std::vector<NetworkInterfaceEntry> list() const override;

    static NetworkInterfaceEntry fromQt(const QNetworkInterface& qtInterface);
};

// Removes loopback and link-local addresses, then the interfaces that kept none.
std::vector<NetworkInterfaceEntry> withoutLoopbackAndLinkLocal(std::vector<NetworkInterfaceEntry> interfaces);

// Makes `interfaces` the current enumeration for the life of this object.
class ScopedNetworkInterfaces {
public:
    explicit ScopedNetworkInterfaces(NetworkInterfaces& interfaces);
    ~ScopedNetworkInterfaces();
    ScopedNetworkInterfaces(const ScopedNetworkInterfaces&) = delete;
    ScopedNetworkInterfaces& operator=(const ScopedNetworkInterfaces&) = delete;

private:
    NetworkInterfaces* _previous;
};

}  // namespace sopora::platform
