#pragma once
// Whether the PC is connected through a VPN, and over which interface and address. Compared by value, so two
// measurements that found no VPN are equal and raise no change.

#include <QString>

#include <cstddef>
#include <optional>

namespace sopora {

struct VpnInfo {
    bool isActive = false;
    std::optional<QString> interfaceName;  // as the platform reports it
    std::optional<QString> vpnType;
    std::optional<QString> ipAddress;

    bool operator==(const VpnInfo&) const = default;

    // The one shared "no VPN" record: inactive, every other field absent.
    static const VpnInfo& none();
};

std::size_t qHash(const VpnInfo& info, std::size_t seed = 0) noexcept;

}  // namespace sopora
