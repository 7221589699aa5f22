/*
 * Looks for a VPN in two passes over the current interface list, first by adapter name and then by
 * address range, and stops at the first match, which carries the interface name and the IPv4 text.
 * The second pass runs only when the first found nothing active. Each pass fetches its own list
 * and handles its own exceptions, so a failure in the name pass still lets the range pass run. The
 * service keeps no result between calls; its one member is a reference to the logger, which must
 * outlive it.
 */
#include "services/vpn_service.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/network_interfaces.hpp"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace sopora {

namespace {

using keystal::LogLevel;
using platform::InterfaceAddress;
using platform::NetworkInterfaceEntry;

// The first two parts of a four-part dotted address, a part that is not a whole number counting as 0; nothing
// when the text does not split into exactly four parts.
std::optional<std::pair<int, int>> leadingParts(const QString& ip) {
    // Empty parts are kept by the split: "10..0.1" still has four parts and gives {10, 0}, while
    // "10.0.1" has three and gives nothing.
    const QStringList parts = ip.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    bool ok = false;
    int first = parts[0].toInt(&ok);
    if (!ok) {
        first = 0;
    }
    // The parts are not checked against 0 to 255, and the last two are not read at all:
    // "300.1.x.y" gives {300, 1}.
    int second = parts[1].toInt(&ok);
    if (!ok) {
        second = 0;
    }
    return std::pair{first, second};
}

// The result points into `entry` and is valid only as long as that entry is; null when it has no
// IPv4 address outside loopback.
const InterfaceAddress* firstIpv4(const NetworkInterfaceEntry& entry) {
    for (const InterfaceAddress& address : entry.addresses) {
        if (address.isIpv4() && !address.isLoopback) {
            return &address;
        }
    }
    return nullptr;
}

}  // namespace

const QString VpnService::kTag = QStringLiteral("VpnService");

const std::array<std::string_view, VpnService::kVpnNamePatternCount>& VpnService::vpnNamePatterns() {
    // The array size is fixed by the constant in the header, so change both together. Too many
    // patterns do not compile; too few leave empty views at the end, and since every string
    // contains the empty one, every adapter would then match.
    static constexpr std::array<std::string_view, kVpnNamePatternCount> patterns{
        "tun",        "tap",       "ppp",     "vpn",        "wg",         "utun",          "ipsec",      "wintun",
        "wireguard",  "nordlynx",  "nordtun", "proton",     "mullvad",    "tailscale",     "zerotier",   "zt",
        "hamachi",    "ovpn",      "cscotun", "cisco",      "anyconnect", "fortissl",      "fortitun",   "fgt",
        "pulse",      "juniper",   "jnpr",    "gpd",        "pangp",      "globalprotect", "softether",  "sevpn",
        "cloudflare", "warp",      "mozwg",   "windscribe", "hideme",     "ipvanish",      "tunnelbear", "hotspot",
        "anchorfree", "strongvpn", "vyprvpn", "goldenfrog",
    };
    return patterns;
}

bool VpnService::matchesVpnName(const QString& name) {
    // The search below is case-sensitive and the patterns are lower-case, so the name is lowered
    // first. A pattern may stand anywhere in the name: "MyVPN0" matches by "vpn".
    const QString lower = name.toLower();
    const auto& patterns = vpnNamePatterns();
    return std::any_of(patterns.begin(), patterns.end(), [&lower](std::string_view pattern) {
        return lower.contains(QLatin1String(pattern.data(), static_cast<qsizetype>(pattern.size())));
    });
}

VpnService::VpnService(keystal::LoggerService& logger) : _logger(logger) {}

QCoro::Task<void> VpnService::init() {
    _logger.log(QStringLiteral("✅ VpnService initialized"), kTag, LogLevel::success);
    co_return;
}

QCoro::Task<VpnInfo> VpnService::checkVpnStatus() {
    const VpnInfo byName = co_await _checkVpnInterfaces();
    if (byName.isActive) {
        co_return byName;
    }
    const VpnInfo byRange = co_await _checkVpnByIpRange();
    if (byRange.isActive) {
        co_return byRange;
    }
    co_return VpnInfo::none();
}

QCoro::Task<VpnInfo> VpnService::_checkVpnInterfaces() {
    try {
        // A matching name without a usable IPv4 address does not end the search; a later adapter
        // may still qualify.
        for (const NetworkInterfaceEntry& entry : platform::NetworkInterfaces::current().list()) {
            if (!matchesVpnName(entry.name)) {
                continue;
            }
            // Any IPv4 address will do: a VPN-named adapter is a VPN whatever range its address lies in.
            if (const InterfaceAddress* address = firstIpv4(entry)) {
                _logger.log(QStringLiteral("🔒 VPN detected via interface: ") + entry.name, kTag, LogLevel::info);
                co_return VpnInfo{true, entry.name, _guessVpnTypeByIp(address->text), address->text};
            }
        }
    } catch (...) {
        // Logged and then answered with none below, so the caller sees the same result as for a
        // machine without a VPN.
        _logger.log(QStringLiteral("❌ Error checking VPN interfaces: ") + keystal::errorText(std::current_exception()),
                    kTag, LogLevel::error);
    }
    co_return VpnInfo::none();
}

QCoro::Task<VpnInfo> VpnService::_checkVpnByIpRange() {
    try {
        for (const NetworkInterfaceEntry& entry : platform::NetworkInterfaces::current().list()) {
            // A substring test: every name with the letters "lo" in it is left out, "Local Area Connection" too.
            const QString lower = entry.name.toLower();
            if (lower.contains(QLatin1String("loopback")) || lower.contains(QLatin1String("lo"))) {
                continue;
            }
            for (const InterfaceAddress& address : entry.addresses) {
                if (!address.isIpv4() || address.isLoopback || !_isVpnIpRange(address.text)) {
                    continue;
                }
                _logger.log(QStringLiteral("🔒 VPN detected via IP range: ") + address.text, kTag, LogLevel::info);
                co_return VpnInfo{true, entry.name, _guessVpnTypeByIp(address.text), address.text};
            }
        }
    } catch (...) {
        _logger.log(QStringLiteral("❌ Error checking VPN by IP range: ") + keystal::errorText(std::current_exception()),
                    kTag, LogLevel::error);
    }
    co_return VpnInfo::none();
}

bool VpnService::isStandardPrivateIp(const QString& ip) {
    const auto parts = leadingParts(ip);
    if (!parts) {
        return false;
    }
    const auto [first, second] = *parts;
    return (first == 192 && second == 168) || first == 10 || (first == 172 && second >= 16 && second <= 31);
}

bool VpnService::_isVpnIpRange(const QString& ip) {
    const auto parts = leadingParts(ip);
    if (!parts) {
        return false;
    }
    const int first = parts->first;
    return first == 25 || first == 100 || first == 198 || first == 203;
}

QString VpnService::_guessVpnTypeByIp(const QString& ip) {
    // The address has no influence yet on the answer: both passes report the same type for
    // whatever they find.
    Q_UNUSED(ip);
    return QStringLiteral("VPN");
}

}  // namespace sopora
