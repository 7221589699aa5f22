#include "sopora/protocol/trust.hpp"

#include "sopora/protocol/protocol.hpp"

#include <algorithm>
#include <cctype>

namespace sopora::protocol {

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
        if (!mac.empty()) {
            return peer.mac == mac;
        }
        return !ip.empty() && peer.ip == ip;
    });
}

}  // namespace sopora::protocol
