#pragma once
// Who may switch this PC off when only trusted phones may: phones are recognised by the hardware address the
// system's neighbour table holds for their IP, so a new DHCP lease does not lock a phone out, and by their IP
// where no hardware address is known. Shared by both servers and by the desktop that keeps the list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sopora::protocol {

// One trusted phone as the desktop stores it and server_config.json carries it. `mac` is normalised or empty;
// `ip` is the last address the phone was trusted at, also empty when a MAC is known.
struct TrustedPeer {
    std::string name;
    std::string mac;
    std::string ip;

    bool operator==(const TrustedPeer&) const = default;
};

// "3c-52-82-5a-1f-07", "3C:52:82:5A:1F:07", ... as "3C:52:82:5A:1F:07". Six hexadecimal pairs separated by ':'
// or '-'; nullopt for anything else and for the all-zero address an incomplete neighbour entry carries.
std::optional<std::string> normalizeMac(std::string_view text);

// True for the local host (always trusted), for a listed MAC, and for a listed IP when no MAC is known for
// the peer. `mac` is normalised or empty; `ip` is the peer's address text as log lines show it.
bool isTrustedPeer(const std::vector<TrustedPeer>& trusted, std::string_view mac, std::string_view ip);

// A phone a server's log line tells of: who connected, subscribed or asked for something.
struct PeerSighting {
    std::string ip;
    std::optional<std::string> version{};  // from a subscription line, as logged (escaped and bounded)

    bool operator==(const PeerSighting&) const = default;
};

// Reads the peer from the lines a server writes for a subscription, a status check, a power request and a
// refused one; nullopt for every other line. Lines that end in client text are not read: only the address,
// which the server wrote itself, is taken from a line.
std::optional<PeerSighting> peerFromLogLine(std::string_view line);

}  // namespace sopora::protocol
