#pragma once
// The pure parts of the reads: what a system file or a Windows API said, turned into names and Facts. They are
// plain text and value work, compiled and tested on every OS, so the Linux files' rules and the Windows answers'
// meaning are checked wherever the tests run; src/platform/ only fetches the raw answers.

#include "sopora/wake/wake.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sopora::wake {

// "3c:52:82:5a:1f:07" or "3C-52-82-5A-1F-07" as "3C:52:82:5A:1F:07"; "" when it is not six bytes.
std::string normaliseMac(std::string_view text);
// Six bytes as "3C:52:82:5A:1F:07"; "" for any other length.
std::string macFromBytes(const unsigned char* bytes, std::size_t length);

// ---- Linux ---------------------------------------------------------------------------------------------------

// The interface of the lowest-metric default route in /proc/net/route's text whose route is up and whose
// interface `isUp` says is up; nullopt when there is none.
std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute,
                                                 const std::function<bool(const std::string&)>& isUp);

// The chosen mode in /sys/power/mem_sleep's text ("s2idle [deep]" gives "deep"); nullopt when none is marked.
std::optional<std::string> chosenMemSleep(std::string_view text);

// A shell-style glob as systemd matches names with it: '*', '?', "[a-z]" and "[!0-9]".
bool globMatches(std::string_view pattern, std::string_view text);

// One .link file: its name ("10-wol.link") and its text.
struct LinkFile {
    std::string name;
    std::string text;
};

// What a .link file's [Match] section is matched against.
struct LinkDevice {
    std::string mac;           // normalised
    std::string originalName;  // the kernel's name, "eth0"
    std::string type;          // "ether", "wlan"
    std::string driver;        // "e1000e"; "" when unknown
};

// What the .link files decide for a device.
struct LinkDecision {
    std::string file;                  // the winning file's name; "" when none matched
    std::optional<bool> magicAtStart;  // WakeOnLan= with magic: true; set without magic (or off): false; unset: nullopt
};

// Applies systemd's order to the .link files of the directories in `directories` (earliest first): all files
// sorted by name, a name in an earlier directory hiding the same name later, the first whose [Match] matches the
// device wins. A file with an empty [Match] is ignored, as systemd does. A file matching on a key this reader
// cannot check (Path=, Property=, ...) makes the decision unknown when it comes first: nullopt.
std::optional<LinkDecision> decideLinkFiles(const std::vector<std::vector<LinkFile>>& directories,
                                            const LinkDevice& device);

// ---- Windows -------------------------------------------------------------------------------------------------

// One adapter as GetAdaptersAddresses reports it.
struct WindowsAdapter {
    std::string guid;          // AdapterName, "{4D1F...}"
    std::string friendlyName;  // "Ethernet"
    std::string description;   // "Intel(R) Ethernet Connection I219-V"
    std::uint32_t ifType = 0;  // 6 Ethernet, 71 IEEE 802.11
    std::uint32_t ifIndex = 0;
    bool up = false;
    std::string mac;   // normalised
    std::string ipv4;  // the first unicast IPv4 address
    int prefixLength = -1;
};

// The adapter to read: the one holding `hint.mac`, else `hint.ipv4`, else the one with the interface index of the
// default route; nullopt when none fits.
std::optional<WindowsAdapter> chooseWindowsAdapter(const std::vector<WindowsAdapter>& adapters, const AdapterHint& hint,
                                                   std::optional<std::uint32_t> defaultRouteIfIndex);

// SYSTEM_POWER_CAPABILITIES, the fields that matter here.
struct WindowsPowerCapabilities {
    bool systemS3 = false;
    bool systemS4 = false;
    bool hiberFilePresent = false;
    bool aoAc = false;
};

// Everything the Windows reads fetched; nullopt where the fetch failed.
struct WindowsAnswers {
    std::optional<WindowsAdapter> adapter;
    bool driverKeyFound = false;                   // the Class key whose NetCfgInstanceId is the adapter's GUID
    std::optional<std::string> wakeOnMagicPacket;  // its *WakeOnMagicPacket, when present
    std::optional<std::string> wakeOnPattern;      // its *WakeOnPattern, when present
    std::optional<std::vector<std::string>> wakeArmedDevices;  // DevicePowerEnumDevices, wake-enabled filter
    std::optional<std::uint32_t> hiberbootEnabled;             // Session Manager\Power
    std::optional<WindowsPowerCapabilities> powerCapabilities;
};

Facts factsFromWindows(const WindowsAnswers& answers);

}  // namespace sopora::wake
