#pragma once
// What the IP Helper API says about the machine's IPv4 routes and adapters, as plain rows, and the two choices
// made over them. The rows are read only on Windows (readWindowsNetworkTables); the choices are plain code, so
// any build machine can check them against the rules the PowerShell queries of earlier releases followed.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace sopora::platform {

// One row of the IPv4 forwarding table.
struct WindowsRouteRow {
    std::uint32_t interfaceIndex = 0;
    QString destination;  // dotted decimal
    int prefixLength = 0;
    std::uint32_t metric = 0;  // the route's own metric, as Get-NetRoute's RouteMetric
};

// One network interface.
struct WindowsAdapterRow {
    std::uint32_t interfaceIndex = 0;
    bool up = false;         // operational status Up
    bool connected = false;  // media connected
    bool physical = false;   // a connector is present (what Get-NetAdapter -Physical lists)
    bool isVirtual = true;   // not a hardware interface
    QByteArray mac;          // the hardware address's bytes
    QStringList ipv4;        // its unicast IPv4 addresses, in the system's order
};

struct WindowsNetworkTables {
    std::vector<WindowsRouteRow> routes;
    std::vector<WindowsAdapterRow> adapters;
};

// The first IPv4 address of the interface of the lowest-metric default route whose interface is up and connected,
// unless that address is link-local (169.254.0.0/16); the next route is tried then. Ties keep the table's order.
std::optional<QString> chooseDefaultRouteAddress(const WindowsNetworkTables& tables);

// The hardware address ("0A-1B-2C-3D-4E-5F") of the first up, physical, non-virtual adapter holding `ip` (with no
// `ip`: holding any IPv4 address outside 169.254.0.0/16).
std::optional<QString> chooseAdapterMac(const WindowsNetworkTables& tables, const std::optional<QString>& ip);

// The rows as the IP Helper API gives them now (GetIpForwardTable2, GetIfTable2, GetAdaptersAddresses); in-process,
// nothing is started. Throws std::runtime_error when a call fails. Exists only in the Windows build.
WindowsNetworkTables readWindowsNetworkTables();

}  // namespace sopora::platform
