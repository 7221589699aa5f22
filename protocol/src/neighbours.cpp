/*
 * Builds a table of IP and MAC pairs from ARP text or from raw rows, and finds a peer's MAC in it.
 * Both builders drop incomplete entries and pass addresses through normalizeIp and normalizeMac,
 * so macForIp works alike on either source.
 */
#include "sopora/protocol/neighbours.hpp"

#include "sopora/protocol/protocol.hpp"
#include "sopora/protocol/trust.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace sopora::protocol {

namespace {

// The ARP flag of a complete entry (ATF_COM).
constexpr unsigned long kArpComplete = 0x2;

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::vector<Neighbour> parseArpTable(std::string_view text) {
    std::vector<Neighbour> table;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // IP address, HW type, Flags, HW address, Mask, Device
        std::istringstream fields(line);
        std::string ip;
        std::string type;
        std::string flags;
        std::string hardware;
        // Blank and short lines end here; Mask and Device are not needed.
        if (!(fields >> ip >> type >> flags >> hardware)) {
            continue;
        }
        char* end = nullptr;
        // Base 16 accepts the "0x" prefix: "0x2" and "0x6" have the complete bit, "0x0" does not.
        // In the header the third word is "HW", which holds no hexadecimal digit, so end stays at
        // the start.
        const unsigned long flagBits = std::strtoul(flags.c_str(), &end, 16);
        if (end == flags.c_str() || *end != '\0' || (flagBits & kArpComplete) == 0) {
            continue;  // the header, or an entry still waiting for an answer
        }
        if (auto mac = normalizeMac(hardware)) {
            table.push_back({.ip = normalizeIp(ip), .mac = std::move(*mac)});
        }
    }
    return table;
}

std::vector<Neighbour> neighboursFromRows(const std::vector<NeighbourRow>& rows) {
    std::vector<Neighbour> table;
    for (const NeighbourRow& row : rows) {
        // The size test also guards the six indexed reads below.
        if (row.state == kNeighbourUnreachable || row.state == kNeighbourIncomplete ||
            row.physicalAddress.size() != 6) {
            continue;
        }
        char text[18];
        const auto& b = row.physicalAddress;
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
        if (auto mac = normalizeMac(text)) {
            table.push_back({.ip = normalizeIp(row.ip), .mac = std::move(*mac)});
        }
    }
    return table;
}

std::optional<std::string> macForIp(const std::vector<Neighbour>& table, std::string_view ip) {
    const std::string peer = normalizeIp(ip);
    // An empty address would otherwise match a row whose IP text is empty.
    if (peer.empty()) {
        return std::nullopt;
    }
    // IPv6 text may come in either case; an IPv4 address has none.
    const auto entry =
        std::ranges::find_if(table, [&](const Neighbour& neighbour) { return equalIgnoringCase(neighbour.ip, peer); });
    // With duplicate addresses the first row wins.
    return entry == table.end() ? std::nullopt : std::optional(entry->mac);
}

}  // namespace sopora::protocol
