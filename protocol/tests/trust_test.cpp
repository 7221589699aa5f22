/*
 * Pins how a peer is identified and matched against the trusted list. Neighbour tables from Linux
 * text or Windows rows become pairs of address and normalised MAC, and a lookup in them turns a
 * peer's address into its MAC. The trust check takes that MAC, empty when unknown, together with
 * the address. The final test goes the other way and recovers a peer from the server's own log
 * lines.
 */
#include "sopora/protocol/trust.hpp"

#include "sopora/protocol/neighbours.hpp"
#include "sopora/protocol/protocol.hpp"

#include <gtest/gtest.h>

namespace p = sopora::protocol;
using p::Neighbour;
using p::NeighbourRow;

TEST(Trust, MacAddressesAreNormalised) {
    struct Case {
        std::string_view text;
        std::optional<std::string> mac;
    };
    // Either separator is accepted, but not both in one address. Five groups, a trailing
    // separator, a non-hex digit and the all-zero address are refused, so a result is a full
    // address in a single spelling that can be compared as plain text.
    const Case cases[] = {
        {"3C:52:82:5A:1F:07", "3C:52:82:5A:1F:07"},
        {"3c:52:82:5a:1f:07", "3C:52:82:5A:1F:07"},
        {"3c-52-82-5A-1f-07", "3C:52:82:5A:1F:07"},
        {"00:00:00:00:00:00", std::nullopt},
        {"3c:52-82:5a:1f:07", std::nullopt},
        {"3c:52:82:5a:1f", std::nullopt},
        {"3c:52:82:5a:1f:07:", std::nullopt},
        {"3c:52:82:5a:1f:0x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(p::normalizeMac(c.text), c.mac);
    }
}

TEST(Trust, APeerIsTrustedByItsMacOrByItsAddressWhenNoMacIsKnown) {
    const std::vector<p::TrustedPeer> trusted{
        {.name = "Pixel", .mac = "3C:52:82:5A:1F:07", .ip = "192.168.1.77"},
        {.name = "Tablet", .mac = "", .ip = "192.168.1.9"},
    };
    struct Case {
        std::string_view mac;
        std::string_view ip;
        bool trusted;
    };
    const Case cases[] = {
        {"3C:52:82:5A:1F:07", "192.168.1.200", true},  // a new lease does not lock it out
        {"", "192.168.1.9", true},
        {"", "192.168.1.77", true},                    // no MAC found: the last address counts
        {"AA:BB:CC:DD:EE:FF", "192.168.1.77", false},  // another device now holds the address
        {"", "192.168.1.10", false},
        {"", "", false},
        {"", "127.0.0.1", true},  // the local host, always
        {"", "::1", true},
        {"", "127.0.0.2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mac) + " " + std::string(c.ip));
        EXPECT_EQ(p::isTrustedPeer(trusted, c.mac, c.ip), c.trusted);
    }
    // With an empty list, the address that Tablet's entry made trusted above is refused.
    EXPECT_FALSE(p::isTrustedPeer({}, "", "192.168.1.9"));
}

TEST(Neighbours, TheLinuxArpTableKeepsCompleteEntriesOnly) {
    // Flags have to be tested as bits: 0x6 contains the complete bit 0x2 and is kept, which a
    // comparison with 0x2 would miss. The header, the short row and the garbage line are skipped
    // without ending the parse.
    const std::string_view text =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.77     0x1         0x2         3c:52:82:5a:1f:07     *        wlan0\n"
        "192.168.1.9      0x1         0x0         00:00:00:00:00:00     *        wlan0\n"  // incomplete
        "192.168.1.10     0x1         0x2         00:00:00:00:00:00     *        wlan0\n"  // no address
        "192.168.1.11     0x1         0x6         AA:BB:CC:DD:EE:FF     *        eth0\n"   // complete, permanent
        "192.168.1.12     0x1         0x2         aa:bb:cc\n"                              // cut short
        "garbage\n"
        "\n";
    const std::vector<Neighbour> expected{
        {.ip = "192.168.1.77", .mac = "3C:52:82:5A:1F:07"},
        {.ip = "192.168.1.11", .mac = "AA:BB:CC:DD:EE:FF"},
    };
    EXPECT_EQ(p::parseArpTable(text), expected);
    EXPECT_TRUE(p::parseArpTable("").empty());
}

TEST(Neighbours, WindowsRowsKeepReachableSixByteAddresses) {
    // Rows with states 0 and 1 are dropped although their addresses are well formed. Those with
    // state 6 are dropped for the address itself: all zero, empty, or eight bytes long. An IPv6
    // neighbour is kept like an IPv4 one.
    const std::vector<NeighbourRow> rows{
        {.ip = "192.168.1.77", .physicalAddress = {0x3c, 0x52, 0x82, 0x5a, 0x1f, 0x07}, .state = 5},  // reachable
        {.ip = "192.168.1.8", .physicalAddress = {0x3c, 0x52, 0x82, 0x5a, 0x1f, 0x08}, .state = 4},   // stale
        {.ip = "192.168.1.9", .physicalAddress = {0x3c, 0x52, 0x82, 0x5a, 0x1f, 0x09}, .state = 0},   // unreachable
        {.ip = "192.168.1.10", .physicalAddress = {0x3c, 0x52, 0x82, 0x5a, 0x1f, 0x0a}, .state = 1},  // incomplete
        {.ip = "192.168.1.11", .physicalAddress = {0, 0, 0, 0, 0, 0}, .state = 6},
        {.ip = "192.168.1.12", .physicalAddress = {}, .state = 6},
        {.ip = "192.168.1.13", .physicalAddress = {1, 2, 3, 4, 5, 6, 7, 8}, .state = 6},
        {.ip = "fe80::1c2d:3e4f:5a6b:7c8d", .physicalAddress = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}, .state = 2},
    };
    const std::vector<Neighbour> expected{
        {.ip = "192.168.1.77", .mac = "3C:52:82:5A:1F:07"},
        {.ip = "192.168.1.8", .mac = "3C:52:82:5A:1F:08"},
        {.ip = "fe80::1c2d:3e4f:5a6b:7c8d", .mac = "AA:BB:CC:DD:EE:FF"},
    };
    // Comparing vectors also fixes the order, which follows the input rows.
    EXPECT_EQ(p::neighboursFromRows(rows), expected);
}

TEST(Neighbours, APeerIsLookedUpByItsAddressAsLogLinesShowIt) {
    const std::vector<Neighbour> table{
        {.ip = "192.168.1.7", .mac = "3C:52:82:5A:1F:07"},
        {.ip = "fe80::1c2d:3e4f:5a6b:7c8d", .mac = "AA:BB:CC:DD:EE:FF"},
    };
    struct Case {
        std::string_view ip;
        std::optional<std::string> mac;
    };
    const Case cases[] = {
        {"192.168.1.7", "3C:52:82:5A:1F:07"},
        {"::ffff:192.168.1.7", "3C:52:82:5A:1F:07"},
        {"FE80::1C2D:3E4F:5A6B:7C8D", "AA:BB:CC:DD:EE:FF"},
        {"192.168.1.70", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(p::macForIp(table, c.ip), c.mac);
    }
}

// Most lines come from the functions that format log lines, so a change of wording there that the
// reader does not follow fails here.
TEST(Trust, ThePeerIsReadFromTheLinesAServerWritesForIt) {
    using Sighting = std::optional<p::PeerSighting>;
    // The line owns its text because one case joins the test mode suffix at run time.
    struct Case {
        std::string line;
        Sighting expected;
    };
    // The version is an optional of its own: "" when a connect line carries an empty one, nullopt
    // when the kind of line has none. For "1) (app v9" the line ends in "(app v1) (app v9)", so
    // the reader has to split at the first "(app v" and drop only the final bracket. A known
    // opening is not enough: the text in the address position must be an address, which rules out
    // "evil<script>" and the empty one.
    const Case cases[] = {
        {p::deviceConnectedLine("192.168.1.7", "2.2.0"), p::PeerSighting{"192.168.1.7", "2.2.0"}},
        {p::deviceConnectedLine("fe80::1", ""), p::PeerSighting{"fe80::1", ""}},
        // The version is logged escaped and may hold anything, also what looks like the end of the line.
        {p::deviceConnectedLine("192.168.1.7", "1) (app v9"), p::PeerSighting{"192.168.1.7", "1) (app v9"}},
        {p::statusCheckLine("192.168.1.8"), p::PeerSighting{"192.168.1.8", std::nullopt}},
        {p::powerRequestLine(p::PowerAction::shutdown, "192.168.1.9", false), p::PeerSighting{"192.168.1.9", {}}},
        {p::powerRequestLine(p::PowerAction::restart, "::1", true), p::PeerSighting{"::1", {}}},
        {p::powerRequestLine(p::PowerAction::sleep, "192.168.1.9", true) + std::string(p::kTestModeSuffix),
         p::PeerSighting{"192.168.1.9", {}}},
        {p::blockedPowerLine(p::PowerAction::sleep, "192.168.1.10"), p::PeerSighting{"192.168.1.10", {}}},
        // Lines that name no peer, or whose address is not one.
        {p::deviceDisconnectedLine("192.168.1.7"), std::nullopt},
        {p::unknownCommandLine("x", "192.168.1.7"), std::nullopt},
        {"Listening on port 8081", std::nullopt},
        {"[STATUS] Check from ", std::nullopt},
        {"[STATUS] Check from evil<script>", std::nullopt},
        {"[+] Device connected: 192.168.1.7", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(p::peerFromLogLine(c.line), c.expected);
    }
}
