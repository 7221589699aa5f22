#pragma once
// The address details the phone needs for pairing: the PC's local IPv4 address, the MAC address of the adapter
// holding it, and the VPN state of the same measurement. Value equality drives the monitor's change detection.

#include "models/vpn_info.hpp"

#include <QString>

#include <cstddef>
#include <optional>

namespace sopora {

struct NetworkInfo {
    std::optional<QString> ipAddress;
    std::optional<QString> macAddress;  // "0A:1B:2C:3D:4E:5F"
    VpnInfo vpnInfo;

    bool operator==(const NetworkInfo&) const = default;
};

std::size_t qHash(const NetworkInfo& info, std::size_t seed = 0) noexcept;

}  // namespace sopora
