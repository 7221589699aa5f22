#include "models/network_info.hpp"

#include <QHashFunctions>

namespace sopora {

std::size_t qHash(const NetworkInfo& info, std::size_t seed) noexcept {
    // An absent text must not hash like an empty one.
    const auto part = [](const std::optional<QString>& text) { return text ? qHash(*text) : ::qHash(-1); };
    return qHashMulti(seed, part(info.ipAddress), part(info.macAddress), qHash(info.vpnInfo));
}

}  // namespace sopora
