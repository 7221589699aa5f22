#pragma once
// Will a magic packet from the phone wake this PC? The facts the operating system tells about the adapter the
// phone pairs with and about how the PC sleeps and shuts down go in; one verdict for waking from sleep and one for
// waking from shutdown come out, with every check behind them and the fixes Sopora can offer. The verdict logic and
// the English texts are plain code over Facts, the same on every OS; reading the facts is this OS's file in
// src/platform/. Free of Qt and Asio: Sopora Server logs the verdict at start, the desktop shows it and fixes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sopora::wake {

enum class Verdict { ready, notReady, unknown };
enum class Medium { unknown, wired, wireless };
// Which system's checks and reasons apply ("linux" is a macro in GNU mode, hence the longer name).
enum class System { gnuLinux, windows };

// What the OS told. nullopt: not read, because it does not apply on this OS or could not be asked; an unread fact
// never makes a verdict "ready".
struct Facts {
    System system = System::gnuLinux;
    bool adapterFound = false;
    bool adapterUnread = false;     // not found because the system would not tell (a sandbox hid the routes)
    std::string interfaceName;      // Linux "enp3s0"; Windows the adapter's friendly name ("Ethernet")
    std::string deviceDescription;  // Windows: the device name powercfg knows ("Intel(R) Ethernet ..."); Linux: ""
    std::string mac;                // normalised, "3C:52:82:5A:1F:07"
    std::string ipv4;               // the adapter's address the phone pairs with
    std::string broadcast;          // its subnet's IPv4 broadcast address, "192.168.1.255"
    Medium medium = Medium::unknown;
    std::optional<bool> magicSupported;  // the adapter can wake on a magic packet at all
    std::optional<bool> magicEnabled;    // ... and is set to now (ethtool's "g"; Windows *WakeOnMagicPacket)
    std::optional<bool> magicOnly;       // Windows: pattern-match wake is off, so only a magic packet wakes
    bool magicReadDenied = false;  // Linux: the kernel would not tell magicSupported/Enabled (needs CAP_NET_ADMIN)
    std::optional<bool> deviceWakeEnabled;        // Linux: the device's power/wakeup; Windows: armed to wake the PC
    std::optional<bool> persistent;               // Linux: the magic-packet setting survives a restart
    std::string persistenceSource;                // where persistence was read: "NetworkManager", "systemd .link", ""
    std::optional<bool> managedByNetworkManager;  // Linux: NetworkManager manages the device (the desktop asks)
    std::optional<bool> fastStartup;              // Windows: HiberbootEnabled while hibernation is on
    std::optional<bool> hibernation;              // Windows: hibernation is available
    std::optional<bool> modernStandby;            // Windows: S0 low power idle (AoAc) and no S3
    std::optional<std::string> memSleep;  // Linux: the chosen mode of /sys/power/mem_sleep: "deep", "s2idle", ...

    bool operator==(const Facts&) const = default;
};

// One line of the details view, in a fixed order per OS.
enum class CheckId {
    adapter,       // a network adapter holds the address the phone pairs with
    medium,        // wired, not Wi-Fi
    magicSupport,  // the adapter can wake on a magic packet
    magicEnabled,  // wake on magic packet is on now
    deviceWake,    // Linux: power/wakeup enabled; Windows: armed to wake the PC
    persistence,   // Linux: the setting survives a restart
    fastStartup,   // Windows: fast startup makes a shutdown hybrid, which a magic packet does not wake
    sleepMode,     // Linux: mem_sleep; Windows: classic sleep (S3) or Modern Standby
    firmware,      // what no OS can see: Wake on LAN in the BIOS/UEFI, ErP/Deep Sleep off (always a note)
};
enum class CheckResult { ok, problem, unknown, note };

struct Check {
    CheckId id;
    CheckResult result;

    bool operator==(const Check&) const = default;
};

// What Sopora can change, each only on the user's click and each undone by its counterpart.
enum class FixId {
    enableMagicPacket,   // Linux: NetworkManager's wake-on-lan = magic and reapply, else a systemd .link file and
                         // the flag now (pkexec); Windows: arm the adapter and switch magic packet on (elevated)
    disableFastStartup,  // Windows only, on its own explicit choice
};

struct Report {
    Verdict fromSleep = Verdict::unknown;
    Verdict fromShutdown = Verdict::unknown;
    std::vector<Check> checks;
    std::vector<FixId> fixes;
    Facts facts;

    bool operator==(const Report&) const = default;
};

// The verdicts, checks and fixes for these facts.
Report evaluate(const Facts& facts);

// Both verdicts in one: ready when both are, not ready when either is, unknown otherwise.
Verdict overall(const Report& report);

// `sopora_desktop --wake-check`'s exit status: 0 ready, 1 not ready, 2 unknown.
int exitCode(Verdict verdict);

// English texts, for Sopora Server's log and the command line: "ready", "not ready", "unknown".
std::string verdictText(Verdict verdict);
// One sentence for a check's result ("The adapter is wired.", "Wake on magic packet is off.", ...).
std::string checkText(const Check& check, const Facts& facts);
// Sopora Server's line at start: "Wake-on-LAN: ready on eth0 (3C:52:82:5A:1F:07)", or "Wake-on-LAN: not ready on
// eth0 (3C:52:82:5A:1F:07): <the first problem's sentence>", or "Wake-on-LAN: unknown ...: <why>".
std::string logLine(const Report& report);

// The broadcast address of `ipv4` with a prefix of `prefixLength` bits; "" when `ipv4` is not an IPv4 address or
// the prefix is out of 0..32.
std::string broadcastAddress(std::string_view ipv4, int prefixLength);

// Which adapter to read: the one holding `mac` (or, with no MAC, `ipv4`); with neither, the adapter of the
// lowest-metric default route, as the main page would choose it.
struct AdapterHint {
    std::string mac;
    std::string ipv4;
};

// This OS's reads (src/platform/, one file per OS). Never throws; what cannot be read stays nullopt.
Facts readFacts(const AdapterHint& hint);

}  // namespace sopora::wake
