#pragma once
// The system's neighbour table: which hardware (MAC) address answers for an IP address on the local network.
// Linux keeps its IPv4 entries in /proc/net/arp; Windows hands out both families through the IP helper API.
// The text and row handling is here, free of the operating system, so both are tested on every system; only
// reading the table touches the system.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sopora::protocol {

struct Neighbour {
    std::string ip;   // as log lines show a peer: IPv4 dotted, IPv6 as the system writes it
    std::string mac;  // normalised, "3C:52:82:5A:1F:07"

    bool operator==(const Neighbour&) const = default;
};

// The complete entries of /proc/net/arp's text. An incomplete entry (flags 0x0), an all-zero or malformed
// address and the header line are skipped.
std::vector<Neighbour> parseArpTable(std::string_view text);

// One row of the Windows neighbour table as the IP helper API reports it, the address already in text.
struct NeighbourRow {
    std::string ip;
    std::vector<std::uint8_t> physicalAddress;
    std::uint32_t state = 0;  // NL_NEIGHBOR_STATE
};
// NL_NEIGHBOR_STATE values that hold no usable address: the peer did not answer, or has not yet.
inline constexpr std::uint32_t kNeighbourUnreachable = 0;
inline constexpr std::uint32_t kNeighbourIncomplete = 1;

// The usable rows: six-byte addresses, neither unreachable nor incomplete, not all zero.
std::vector<Neighbour> neighboursFromRows(const std::vector<NeighbourRow>& rows);

// The MAC the table holds for `ip`; an IPv4 peer on a dual-stack socket ("::ffff:192.168.1.7") is looked up
// by its IPv4 address. nullopt when the table has no entry (the local host and loopback addresses never do).
std::optional<std::string> macForIp(const std::vector<Neighbour>& table, std::string_view ip);

// Reads the neighbour table; the servers take one so that tests can hand them a table of their own.
using NeighbourSource = std::function<std::vector<Neighbour>()>;

// This system's table: /proc/net/arp on Linux, GetIpNetTable2 on Windows (src/platform/, one file per OS).
// Empty when it cannot be read.
std::vector<Neighbour> systemNeighbours();

}  // namespace sopora::protocol
