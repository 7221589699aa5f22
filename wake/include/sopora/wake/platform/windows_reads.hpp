#pragma once
// The Windows reads, each on its own so the tests under Wine can check the registry reads against values they
// write in the throw-away prefix; readFacts() is factsFromWindows(readWindowsAnswers(hint)).

#include "sopora/wake/parsers.hpp"
#include "sopora/wake/wake.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sopora::wake {

// The network adapters GetAdaptersAddresses reports, and the interface index of the lowest-metric IPv4 default
// route (GetIpForwardTable2); an empty list and nullopt when the calls fail.
std::vector<WindowsAdapter> readWindowsAdapters();
std::optional<std::uint32_t> readDefaultRouteInterface();

// The network adapter's driver key below the network class key: the one whose NetCfgInstanceId is `adapterGuid`
// ("{4D1F...}", case ignored), with its standard wake keywords.
struct DriverKeywords {
    bool found = false;
    std::optional<std::string> wakeOnMagicPacket;
    std::optional<std::string> wakeOnPattern;
};
DriverKeywords readDriverKeywords(const std::string& adapterGuid);

// HiberbootEnabled under Session Manager\Power; nullopt when it is not there.
std::optional<std::uint32_t> readHiberbootEnabled();

// The devices armed to wake the PC (DevicePowerEnumDevices, wake-enabled filter), by their device names; nullopt
// when the API gives no device at all, and under Wine, whose stubs of it would end the process.
std::optional<std::vector<std::string>> readWakeArmedDevices();

std::optional<WindowsPowerCapabilities> readPowerCapabilities();

WindowsAnswers readWindowsAnswers(const AdapterHint& hint);

}  // namespace sopora::wake
