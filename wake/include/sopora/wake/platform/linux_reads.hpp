#pragma once
// The Linux reads with their roots made explicit, so tests point them at fixture trees; readFacts() is this with
// the machine's own roots.

#include "sopora/wake/wake.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sopora::wake {

struct LinuxRoots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path proc = "/proc";
    // systemd's .link directories, in its order of precedence.
    std::vector<std::filesystem::path> linkDirectories = {"/etc/systemd/network", "/run/systemd/network",
                                                          "/usr/local/lib/systemd/network", "/usr/lib/systemd/network"};
};

Facts readLinuxFacts(const AdapterHint& hint, const LinuxRoots& roots);

// What the kernel's ethtool says of an interface's wake on magic packet: over generic netlink, or the ioctl where
// the ethtool family is missing. Both nullopt when it could not be asked; supported false when the driver has no
// wake-on-LAN at all.
struct MagicState {
    std::optional<bool> supported;
    std::optional<bool> enabled;
    bool denied = false;  // the kernel refused to tell: the process lacks CAP_NET_ADMIN
};
MagicState readMagicState(const std::string& interfaceName);
// The ioctl alone (ETHTOOL_GWOL), as on a kernel without ethtool's netlink family. The kernel answers it only
// with CAP_NET_ADMIN; without, the state stays unread.
MagicState readMagicStateByIoctl(const std::string& interfaceName);

}  // namespace sopora::wake
