// This system's neighbour table on Windows: the IP helper API, read natively (no helper program is started).
#include "sopora/protocol/neighbours.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <netioapi.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>

namespace sopora::protocol {

namespace {

std::string addressText(const SOCKADDR_INET& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.si_family == AF_INET) {
        if (inet_ntop(AF_INET, &address.Ipv4.sin_addr, text, sizeof text) == nullptr) {
            return {};
        }
    } else if (address.si_family == AF_INET6) {
        if (inet_ntop(AF_INET6, &address.Ipv6.sin6_addr, text, sizeof text) == nullptr) {
            return {};
        }
    }
    return text;
}

// The raw rows of GetIpNetTable2 for both address families; empty when the call fails.
std::vector<NeighbourRow> windowsNeighbourRows() {
    PMIB_IPNET_TABLE2 table = nullptr;
    if (GetIpNetTable2(AF_UNSPEC, &table) != NO_ERROR || table == nullptr) {
        return {};
    }
    std::vector<NeighbourRow> rows;
    rows.reserve(table->NumEntries);
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPNET_ROW2& entry = table->Table[i];
        const ULONG length = std::min<ULONG>(entry.PhysicalAddressLength, IF_MAX_PHYS_ADDRESS_LENGTH);
        rows.push_back(NeighbourRow{
            .ip = addressText(entry.Address),
            .physicalAddress = std::vector<std::uint8_t>(entry.PhysicalAddress, entry.PhysicalAddress + length),
            .state = static_cast<std::uint32_t>(entry.State),
        });
    }
    FreeMibTable(table);
    return rows;
}

}  // namespace

std::vector<Neighbour> systemNeighbours() {
    return neighboursFromRows(windowsNeighbourRows());
}

}  // namespace sopora::protocol
