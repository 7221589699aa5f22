#include "models/vpn_info.hpp"

#include <QHashFunctions>

namespace sopora {

namespace {

std::size_t hashOptional(const std::optional<QString>& text, std::size_t seed) noexcept {
    // An absent text must not hash like an empty one, or the two would collide for no reason.
    return text ? qHash(*text, seed) : ::qHash(-1, seed);
}

}  // namespace

const VpnInfo& VpnInfo::none() {
    static const VpnInfo noVpn;
    return noVpn;
}

std::size_t qHash(const VpnInfo& info, std::size_t seed) noexcept {
    return qHashMulti(seed, info.isActive, hashOptional(info.interfaceName, 0), hashOptional(info.vpnType, 0),
                      hashOptional(info.ipAddress, 0));
}

}  // namespace sopora
