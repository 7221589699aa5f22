/*
 * Decides whether a peer is trusted, brings MAC addresses into one form and recovers peers from
 * the server's own log lines. isTrustedPeer compares plain text, so its arguments and the stored
 * entries must already be normalised. peerFromLogLine relies on the same constants and leads as
 * the functions that write the lines.
 */
#include "sopora/protocol/trust.hpp"

#include "sopora/protocol/protocol.hpp"

#include <algorithm>
#include <cctype>

namespace sopora::protocol {

// "3c-52-82-0a-1b-2c" becomes "3C:52:82:0A:1B:2C".
std::optional<std::string> normalizeMac(std::string_view text) {
    constexpr std::size_t kLength = 17;  // six pairs and five separators
    if (text.size() != kLength) {
        return std::nullopt;
    }
    std::string mac;
    mac.reserve(kLength);
    bool allZero = true;
    for (std::size_t i = 0; i < kLength; ++i) {
        const char c = text[i];
        // Separators stand at 2, 5, 8, 11 and 14; the first one sets the kind for the rest.
        if (i % 3 == 2) {
            // One separator throughout: "3C:52-82..." is no address any table writes.
            if ((c != ':' && c != '-') || c != text[2]) {
                return std::nullopt;
            }
            mac += ':';
            continue;
        }
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
        allZero = allZero && c == '0';
        mac += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (allZero) {
        return std::nullopt;
    }
    return mac;
}

bool isTrustedPeer(const std::vector<TrustedPeer>& trusted, std::string_view mac, std::string_view ip) {
    if (isLoopbackIp(ip)) {
        return true;
    }
    return std::ranges::any_of(trusted, [&](const TrustedPeer& peer) {
        // A known MAC decides alone: a matching IP does not help a device whose MAC is not listed.
        // The IP counts only when no MAC was found.
        if (!mac.empty()) {
            return peer.mac == mac;
        }
        // Entries saved with only a MAC have an empty IP, which an empty argument would match.
        return !ip.empty() && peer.ip == ip;
    });
}

namespace {

// An address as the servers write it: hexadecimal digits, dots and colons, nothing else.
bool isAddressText(std::string_view text) {
    // 45 characters is the longest IPv6 text, with an IPv4 tail written out. This tests the
    // alphabet and length, not whether the address is valid.
    return !text.empty() && text.size() <= 45 && std::ranges::all_of(text, [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '.' || c == ':';
    });
}

// The address that starts `rest` and ends at the next space or at the end.
std::optional<PeerSighting> addressAtStart(std::string_view rest) {
    const std::string_view ip = rest.substr(0, rest.find(' '));
    if (!isAddressText(ip)) {
        return std::nullopt;
    }
    return PeerSighting{.ip = std::string(ip)};
}

}  // namespace

std::optional<PeerSighting> peerFromLogLine(std::string_view line) {
    if (line.starts_with(logline::kDeviceConnected)) {
        line.remove_prefix(logline::kDeviceConnected.size());
        auto sighting = addressAtStart(line);
        const auto version = line.find(logline::kAppVersion);
        if (!sighting || version != sighting->ip.size() || !line.ends_with(')')) {
            return std::nullopt;
        }
        const std::string_view rest = line.substr(version + logline::kAppVersion.size());
        // Only the final parenthesis is cut, so one inside the version survives. The text remains
        // as logged, escaped and possibly shortened.
        sighting->version = std::string(rest.substr(0, rest.size() - 1));
        return sighting;
    }
    if (line.starts_with(logline::kStatusCheck)) {
        return addressAtStart(line.substr(logline::kStatusCheck.size()));
    }
    for (const PowerAction action : {PowerAction::shutdown, PowerAction::restart, PowerAction::sleep}) {
        const std::string_view lead = powerRequestLead(action);
        if (line.starts_with(lead)) {
            return addressAtStart(line.substr(lead.size()));
        }
    }
    if (line.starts_with(logline::kBlocked)) {
        const std::string_view rest = line.substr(logline::kBlocked.size());
        // The action word in between is skipped without being checked.
        const auto from = rest.find(logline::kBlockedFrom);
        return from == std::string_view::npos ? std::nullopt
                                              : addressAtStart(rest.substr(from + logline::kBlockedFrom.size()));
    }
    return std::nullopt;
}

}  // namespace sopora::protocol
