#include "platform/windows/windows_network_tables.hpp"

// The IP helper's newer tables are declared only after Winsock's address types: this order, not the sorted one.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <memory>
#include <stdexcept>
#include <string>

namespace sopora::platform {

namespace {

struct FreeMibTable {
    void operator()(void* table) const { ::FreeMibTable(table); }
};

[[noreturn]] void fail(const char* call, unsigned long code) {
    throw std::runtime_error(std::string(call) + " failed with error " + std::to_string(code));
}

QString dottedDecimal(const IN_ADDR& address) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    return QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]);
}

std::vector<WindowsRouteRow> readRoutes() {
    PMIB_IPFORWARD_TABLE2 raw = nullptr;
    const DWORD result = ::GetIpForwardTable2(AF_INET, &raw);
    if (result != NO_ERROR) {
        fail("GetIpForwardTable2", result);
    }
    const std::unique_ptr<MIB_IPFORWARD_TABLE2, FreeMibTable> table(raw);
    std::vector<WindowsRouteRow> rows;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        rows.push_back({row.InterfaceIndex, dottedDecimal(row.DestinationPrefix.Prefix.Ipv4.sin_addr),
                        row.DestinationPrefix.PrefixLength, row.Metric});
    }
    return rows;
}

// The unicast IPv4 addresses of every interface, by index, in the order the system lists them.
std::vector<std::pair<std::uint32_t, QStringList>> readAddresses() {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the size query and the read: a few tries.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<unsigned char[]>(size);
        result = ::GetAdaptersAddresses(AF_INET, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()),
                                        &size);
    }
    if (result == ERROR_NO_DATA) {
        return {};
    }
    if (result != NO_ERROR) {
        fail("GetAdaptersAddresses", result);
    }
    std::vector<std::pair<std::uint32_t, QStringList>> addresses;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
         adapter = adapter->Next) {
        QStringList ipv4;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const SOCKADDR* address = unicast->Address.lpSockaddr;
            if (address != nullptr && address->sa_family == AF_INET) {
                ipv4 << dottedDecimal(reinterpret_cast<const SOCKADDR_IN*>(address)->sin_addr);
            }
        }
        addresses.emplace_back(adapter->IfIndex, ipv4);
    }
    return addresses;
}

}  // namespace

WindowsNetworkTables readWindowsNetworkTables() {
    WindowsNetworkTables tables;
    tables.routes = readRoutes();

    PMIB_IF_TABLE2 raw = nullptr;
    const DWORD result = ::GetIfTable2(&raw);
    if (result != NO_ERROR) {
        fail("GetIfTable2", result);
    }
    const std::unique_ptr<MIB_IF_TABLE2, FreeMibTable> interfaces(raw);
    // The adapters in GetAdaptersAddresses' order, which is the order the addresses' owners are listed in; the
    // interface table adds the status and what kind of adapter it is.
    for (const auto& [index, ipv4] : readAddresses()) {
        for (ULONG i = 0; i < interfaces->NumEntries; ++i) {
            const MIB_IF_ROW2& row = interfaces->Table[i];
            if (row.InterfaceIndex != index) {
                continue;
            }
            WindowsAdapterRow adapter;
            adapter.interfaceIndex = index;
            adapter.up = row.OperStatus == IfOperStatusUp;
            adapter.connected = row.MediaConnectState == MediaConnectStateConnected;
            adapter.physical = row.InterfaceAndOperStatusFlags.ConnectorPresent != FALSE;
            adapter.isVirtual = row.InterfaceAndOperStatusFlags.HardwareInterface == FALSE;
            adapter.mac = QByteArray(reinterpret_cast<const char*>(row.PhysicalAddress),
                                     static_cast<qsizetype>(row.PhysicalAddressLength));
            adapter.ipv4 = ipv4;
            tables.adapters.push_back(std::move(adapter));
            break;
        }
    }
    return tables;
}

}  // namespace sopora::platform
