// This system's wake facts on Windows, read in-process: the IP helper API, the registry and the power API. No
// program is started.
#include "sopora/wake/parsers.hpp"
#include "sopora/wake/platform/windows_reads.hpp"
#include "sopora/wake/wake.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <netioapi.h>
#include <iphlpapi.h>
#include <powrprof.h>
// clang-format on

#include <algorithm>
#include <cwctype>
#include <limits>
#include <vector>

namespace sopora::wake {

namespace {

constexpr wchar_t kNetworkClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr wchar_t kPowerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power";

// Null, empty and unconvertible text all become an empty string. A length of -1 makes the count
// include the terminator: "eth" needs 4 bytes, and pop_back below leaves 3.
std::string toUtf8(const wchar_t* text) {
    if (!text || !*text) {
        return {};
    }
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1) {
        return {};
    }
    std::string result(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), needed, nullptr, nullptr);
    result.pop_back();  // the terminating NUL
    return result;
}

std::wstring toUtf16(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // 0 means the conversion failed and 1 means nothing but the terminator; both give an empty
    // string.
    if (needed <= 1) {
        return {};
    }
    std::wstring result(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), needed);
    result.pop_back();
    return result;
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return towlower(x) == towlower(y); });
}

// A value as text: a string as it is, a DWORD in decimal (some drivers store their keywords so).
std::optional<std::wstring> valueText(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    // The first query fetches only the type and the size in bytes, which decide how the value is
    // then read.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD value = 0;
        if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // Lets callers compare one form: a DWORD of 1 and the string "1" both come out as "1".
        return std::to_wstring(value);
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return std::nullopt;
    }
    // `size` counts bytes, and registry strings may be stored without a terminator, so one zeroed
    // character is added: "1" with its NUL is 4 bytes, giving 3 characters. Should the value
    // outgrow this buffer between the two queries, the second one fails and the value counts as
    // absent.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Cuts at the first NUL, which drops the spare character and whatever the stored data holds
    // behind its terminator.
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

std::optional<std::string> valueUtf8(HKEY key, const wchar_t* name) {
    const auto text = valueText(key, name);
    return text ? std::optional(toUtf8(text->c_str())) : std::nullopt;
}

// Owns one open registry key, read-only. A key that cannot be opened leaves `handle` null instead
// of throwing, so users test it before use.
struct Key {
    HKEY handle = nullptr;
    Key(HKEY parent, const wchar_t* path) {
        if (RegOpenKeyExW(parent, path, 0, KEY_READ, &handle) != ERROR_SUCCESS) {
            handle = nullptr;
        }
    }
    ~Key() {
        if (handle) {
            RegCloseKey(handle);
        }
    }
    // A copy would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

// The cast holds for IPv4 only, so the caller checks for AF_INET first.
std::string addressText(const SOCKADDR* address) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
    return inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) ? std::string(text) : std::string();
}

}  // namespace

std::vector<WindowsAdapter> readWindowsAdapters() {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The API reports the size it needs through `size`, so each retry grows the buffer to that.
    // More than one retry can be needed because adapters may appear between calls; after three
    // overflows the list is given up as empty.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<WindowsAdapter> adapters;
    // A failure and a system without adapters look the same to the caller: an empty list.
    if (result != NO_ERROR) {
        return adapters;
    }
    // The entries and the strings they point to live inside `buffer`, so everything kept is copied
    // into WindowsAdapter before the buffer goes away.
    for (auto* entry = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); entry; entry = entry->Next) {
        WindowsAdapter adapter;
        adapter.guid = entry->AdapterName ? entry->AdapterName : "";
        adapter.friendlyName = toUtf8(entry->FriendlyName);
        adapter.description = toUtf8(entry->Description);
        adapter.ifType = entry->IfType;
        adapter.ifIndex = entry->IfIndex;
        adapter.up = entry->OperStatus == IfOperStatusUp;
        adapter.mac = macFromBytes(entry->PhysicalAddress, entry->PhysicalAddressLength);
        // Takes the first IPv4 address together with its prefix length and passes over IPv6. An
        // adapter without IPv4 keeps the defaults of both fields.
        for (auto* unicast = entry->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            if (unicast->Address.lpSockaddr && unicast->Address.lpSockaddr->sa_family == AF_INET) {
                adapter.ipv4 = addressText(unicast->Address.lpSockaddr);
                adapter.prefixLength = unicast->OnLinkPrefixLength;
                break;
            }
        }
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

std::optional<std::uint32_t> readDefaultRouteInterface() {
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    if (GetIpForwardTable2(AF_INET, &table) != NO_ERROR || !table) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> best;
    ULONG bestMetric = std::numeric_limits<ULONG>::max();
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        // A prefix length of 0 marks a default route, and the lowest Metric wins. On a tie the
        // earlier row stays: metrics 25, 10, 10 select the second. Testing `best` first lets the
        // very first default route in even if its metric is the largest ULONG.
        if (row.DestinationPrefix.PrefixLength != 0 || (best && row.Metric >= bestMetric)) {
            continue;
        }
        best = row.InterfaceIndex;
        bestMetric = row.Metric;
    }
    // The table belongs to the API and must be released here; `best` holds a copied index, so it
    // stays valid.
    FreeMibTable(table);
    return best;
}

// Walks the subkeys of the network class key until one names this adapter in NetCfgInstanceId.
// `found` separates an adapter whose driver key lacks the keywords from one whose key was not
// located.
DriverKeywords readDriverKeywords(const std::string& adapterGuid) {
    DriverKeywords keywords;
    const Key classKey(HKEY_LOCAL_MACHINE, kNetworkClassKey);
    if (!classKey.handle || adapterGuid.empty()) {
        return keywords;
    }
    const std::wstring wanted = toUtf16(adapterGuid);
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // RegEnumKeyExW overwrites this with the length of the name it returns, so it is set back
        // to the full capacity on each turn.
        DWORD length = static_cast<DWORD>(std::size(name));
        const LONG status = RegEnumKeyExW(classKey.handle, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            continue;
        }
        // "Properties" and other keys a user may not open are passed over.
        const Key driver(classKey.handle, name);
        if (!driver.handle) {
            continue;
        }
        const auto instance = valueText(driver.handle, L"NetCfgInstanceId");
        // The GUID comes from the IP helper API and NetCfgInstanceId from the registry, so the
        // letters are compared without regard to case.
        if (!instance || !sameIgnoringCase(*instance, wanted)) {
            continue;
        }
        keywords.found = true;
        keywords.wakeOnMagicPacket = valueUtf8(driver.handle, L"*WakeOnMagicPacket");
        keywords.wakeOnPattern = valueUtf8(driver.handle, L"*WakeOnPattern");
        break;
    }
    return keywords;
}

std::optional<std::uint32_t> readHiberbootEnabled() {
    DWORD value = 0;
    DWORD size = sizeof value;
    // The type filter makes a value that is not a DWORD fail like a missing one. Both give
    // nullopt, which keeps "not set" apart from a stored 0.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kPowerKey, L"HiberbootEnabled", RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// nullopt means the armed state could not be read; an empty list means devices were seen and none
// of them is armed.
std::optional<std::vector<std::string>> readWakeArmedDevices() {
    // Wine's power profile library has these functions only as stubs, which end the process when called: under
    // Wine the armed state stays unread.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll && GetProcAddress(ntdll, "wine_get_version")) {
        return std::nullopt;
    }
    if (!DevicePowerOpen(0)) {
        return std::nullopt;
    }
    // Every present device claims D0; the wake-enabled filter leaves those armed to wake the PC.
    const auto enumerate = [](ULONG filter) {
        std::vector<std::string> names;
        for (ULONG index = 0;; ++index) {
            wchar_t name[512] = {};
            // A size in bytes, 1024 for 512 characters. The call writes to it, so each turn starts
            // from the full size again.
            ULONG size = sizeof name;
            if (!DevicePowerEnumDevices(index, DEVICEPOWER_FILTER_DEVICES_PRESENT | filter, PDCAP_D0_SUPPORTED,
                                        reinterpret_cast<BYTE*>(name), &size)) {
                break;
            }
            name[std::size(name) - 1] = L'\0';
            names.push_back(toUtf8(name));
        }
        return names;
    };
    std::optional<std::vector<std::string>> armed;
    // An API that knows no device at all cannot tell which are armed.
    if (!enumerate(0).empty()) {
        armed = enumerate(DEVICEPOWER_FILTER_WAKEENABLED);
    }
    // Pairs with the successful DevicePowerOpen above; the enumerations have to be finished by
    // now.
    DevicePowerClose();
    return armed;
}

std::optional<WindowsPowerCapabilities> readPowerCapabilities() {
    SYSTEM_POWER_CAPABILITIES caps{};
    // The call returns an NTSTATUS, where 0 is success. On anything else the zeroed structure is
    // not passed on as if it listed absent features.
    if (CallNtPowerInformation(SystemPowerCapabilities, nullptr, 0, &caps, sizeof caps) != 0) {
        return std::nullopt;
    }
    // The SDK's Hiberboot, WakeAlarmPresent and AoAc are the three bytes mingw-w64's header calls spare2.
    const bool aoAc = caps.spare2[2] != 0;
    return WindowsPowerCapabilities{caps.SystemS3 != 0, caps.SystemS4 != 0, caps.HiberFilePresent != 0, aoAc};
}

// The system-wide answers are read first, so they are returned even when no adapter is chosen.
// What follows the choice depends on it, as the driver key is found by the adapter's GUID.
WindowsAnswers readWindowsAnswers(const AdapterHint& hint) {
    WindowsAnswers answers;
    answers.hiberbootEnabled = readHiberbootEnabled();
    answers.powerCapabilities = readPowerCapabilities();
    // The default route matters only without a hint. With one, nullopt is passed, so the route
    // table cannot stand in for an adapter the caller named.
    const bool needRoute = hint.mac.empty() && hint.ipv4.empty();
    answers.adapter =
        chooseWindowsAdapter(readWindowsAdapters(), hint, needRoute ? readDefaultRouteInterface() : std::nullopt);
    if (!answers.adapter) {
        return answers;
    }
    const DriverKeywords keywords = readDriverKeywords(answers.adapter->guid);
    answers.driverKeyFound = keywords.found;
    answers.wakeOnMagicPacket = keywords.wakeOnMagicPacket;
    answers.wakeOnPattern = keywords.wakeOnPattern;
    answers.wakeArmedDevices = readWakeArmedDevices();
    return answers;
}

// Collects the raw answers and leaves their interpretation to factsFromWindows. If anything
// throws, the partial answers are dropped and only the system is filled in.
Facts readFacts(const AdapterHint& hint) {
    try {
        return factsFromWindows(readWindowsAnswers(hint));
    } catch (...) {
        // Only an allocation can throw here; the check is then unknown, never the caller's failure.
        Facts facts;
        facts.system = System::windows;
        return facts;
    }
}

}  // namespace sopora::wake
