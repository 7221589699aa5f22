/*
 * Gathers what Linux can tell about waking one network adapter: its addresses, whether
 * magic-packet wake is supported and switched on, and whether a .link file sets it at start.
 * readLinuxFacts drives the work: it settles on one interface name first, and the steps after that
 * are keyed by this name. Paths under sysfs and procfs are built from LinuxRoots, while address
 * lists and ethtool answers come straight from the running kernel. The magic-packet state is asked
 * over generic netlink, with an ioctl as the fallback. Failed reads come back as empty strings,
 * nullopt or unset states, so a missing source costs one fact and not the whole result.
 */
#include "sopora/wake/parsers.hpp"
#include "sopora/wake/platform/linux_reads.hpp"
#include "sopora/wake/wake.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <libmnl/libmnl.h>
#include <linux/ethtool.h>
#include <linux/ethtool_netlink.h>
#include <linux/genetlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace sopora::wake {

namespace fs = std::filesystem;

namespace {

// Gives nullopt when the file cannot be opened, but an empty string when it opens and holds
// nothing. Inserting an empty buffer sets failbit on `text`, which does not change what str()
// returns.
std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file that cannot be opened and one with a blank first line both give an empty string, so
// callers cannot tell them apart. Without a newline find returns npos, and substr then keeps the
// whole text.
std::string firstLine(const fs::path& path) {
    const auto text = readText(path);
    if (!text) {
        return {};
    }
    return text->substr(0, text->find('\n'));
}

// The error_code overload keeps a path that cannot be examined from throwing; it counts as absent.
bool pathExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

std::vector<std::string> interfaceNames(const LinuxRoots& roots) {
    std::vector<std::string> names;
    std::error_code error;
    // Both the constructor and increment report through `error`, so a directory that cannot be
    // opened gives an empty list, and a failure midway ends the loop with the names read so far.
    for (fs::directory_iterator it(roots.sys / "class/net", error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified. Sorting makes the choice repeatable when two interfaces
    // share a MAC: with br0 and eth0 on the same one, chooseInterface meets br0 first.
    std::sort(names.begin(), names.end());
    return names;
}

bool interfaceUp(const LinuxRoots& roots, const std::string& name) {
    constexpr unsigned long kUp = 0x1;  // IFF_UP
    // The kernel writes the flags in hexadecimal, and base 16 lets strtoul accept the 0x prefix:
    // "0x1003" has bit 0 set and counts as up, "0x1002" does not. A missing file reads as empty
    // and counts as down.
    const std::string flags = firstLine(roots.sys / "class/net" / name / "flags");
    return !flags.empty() && (std::strtoul(flags.c_str(), nullptr, 16) & kUp) != 0;
}

struct Address {
    std::string ipv4;
    std::string broadcast;
};

// The interface's first IPv4 address, or the name of the interface that holds `ipv4`.
std::optional<Address> addressOf(const std::string& interfaceName) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    // Frees the list on each way out, including the return inside the loop. The strings put into
    // Address are copies, so they outlive it.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An entry may carry no address at all, so the null test has to come before sa_family is
        // read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || interfaceName != entry->ifa_name) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        int prefix = -1;
        // The prefix length is the number of set bits in the mask: 0xFFFFFF00 gives 24. Without a
        // netmask, -1 goes to broadcastAddress in place of a length.
        if (entry->ifa_netmask) {
            const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
            prefix = std::popcount(ntohl(mask->sin_addr.s_addr));
        }
        return Address{text, broadcastAddress(text, prefix)};
    }
    return std::nullopt;
}

// Compares dotted text, so `ipv4` has to be spelled the way inet_ntop writes it; extra zeros or
// spaces would not match. `unread` is set only when the address list cannot be had. An address
// that no interface holds gives nullopt and leaves the flag as it was.
std::optional<std::string> interfaceHolding(const std::string& ipv4, bool& unread) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        unread = true;
        return std::nullopt;
    }
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        if (ipv4 == text) {
            return std::string(entry->ifa_name);
        }
    }
    return std::nullopt;
}

// `unread`: none was chosen because the system would not tell (no route table, no address list).
std::optional<std::string> chooseInterface(const AdapterHint& hint, const LinuxRoots& roots, bool& unread) {
    // The MAC is tried before the IPv4 address. Both sides pass through normaliseMac, so
    // differences it evens out do not matter, and a hint it turns into an empty string skips the
    // search instead of matching interfaces without an address.
    if (const std::string mac = normaliseMac(hint.mac); !mac.empty()) {
        for (const std::string& name : interfaceNames(roots)) {
            if (normaliseMac(firstLine(roots.sys / "class/net" / name / "address")) == mac) {
                return name;
            }
        }
    }
    if (!hint.ipv4.empty()) {
        if (auto name = interfaceHolding(hint.ipv4, unread)) {
            return name;
        }
    }
    // A hint that matched nothing ends the search here. Falling through to the default route would
    // report on a different adapter from the one asked for.
    if (!hint.mac.empty() || !hint.ipv4.empty()) {
        return std::nullopt;
    }
    const auto routes = readText(roots.proc / "net/route");
    if (!routes) {
        unread = true;
        return std::nullopt;
    }
    // The callback lets the route parser ask whether a candidate is up, answered from the sysfs
    // flags under the same roots.
    return defaultRouteInterface(*routes, [&](const std::string& name) { return interfaceUp(roots, name); });
}

// ---- ethtool -------------------------------------------------------------------------------------------------

struct NetlinkSocket {
    // Opened as the object is built; null means generic netlink could not be opened, so users test
    // it before the first call. The destructor closes it on each return path of magicOverNetlink.
    mnl_socket* socket = mnl_socket_open(NETLINK_GENERIC);
    ~NetlinkSocket() {
        if (socket) {
            mnl_socket_close(socket);
        }
    }
};

// Sends one request and runs `callback` over the answer; errno tells why when it returns false.
bool exchange(mnl_socket* socket, nlmsghdr* request, mnl_cb_t callback, void* data) {
    const unsigned portId = mnl_socket_get_portid(socket);
    if (mnl_socket_sendto(socket, request, request->nlmsg_len) < 0) {
        return false;
    }
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    // One answer can take several reads. The data message makes mnl_cb_run return MNL_CB_OK and
    // the loop reads on; the acknowledgement returns MNL_CB_STOP and ends it. The request must
    // therefore carry NLM_F_ACK, or the loop would wait for a message that never comes until the
    // receive timeout fails it. The sequence number and port id make libmnl reject messages that
    // answer something else.
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
        if (received < 0) {
            return false;
        }
        const int result =
            mnl_cb_run(buffer.data(), static_cast<size_t>(received), request->nlmsg_seq, portId, callback, data);
        if (result < 0) {
            return false;
        }
        if (result == MNL_CB_STOP) {
            return true;
        }
    }
}

// Writes the netlink and generic headers at the start of `buffer` and returns a pointer into it,
// so the buffer must neither be resized nor destroyed before the request is sent. Attributes the
// caller adds later grow nlmsg_len in place.
nlmsghdr* genericRequest(std::vector<char>& buffer, std::uint16_t family, std::uint8_t command, std::uint8_t version) {
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    header->nlmsg_type = family;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    header->nlmsg_seq = static_cast<std::uint32_t>(time(nullptr));
    auto* generic = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(header, sizeof(genlmsghdr)));
    generic->cmd = command;
    generic->version = version;
    return header;
}

// Skips the generic header and walks the attributes behind it. `data` is the uint16_t of
// ethtoolFamily, which stays 0 if no valid family id turns up.
int familyIdCallback(const nlmsghdr* header, void* data) {
    mnl_attr_parse(
        header, sizeof(genlmsghdr),
        [](const nlattr* attribute, void* id) {
            if (mnl_attr_get_type(attribute) == CTRL_ATTR_FAMILY_ID &&
                mnl_attr_validate(attribute, MNL_TYPE_U16) >= 0) {
                *static_cast<std::uint16_t*>(id) = mnl_attr_get_u16(attribute);
            }
            return MNL_CB_OK;
        },
        data);
    return MNL_CB_OK;
}

// The kernel assigns generic netlink family ids at run time, so the id is looked up by name before
// any ethtool request can be built. A refusal, a timeout and an answer without an id all give
// nullopt.
std::optional<std::uint16_t> ethtoolFamily(mnl_socket* socket) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* request = genericRequest(buffer, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 1);
    mnl_attr_put_strz(request, CTRL_ATTR_FAMILY_NAME, ETHTOOL_GENL_NAME);
    std::uint16_t id = 0;
    if (!exchange(socket, request, familyIdCallback, &id) || id == 0) {
        return std::nullopt;
    }
    return id;
}

// The bitmap is a row of 32-bit words. Bit 5 lies in word 0 and needs 4 bytes of payload; bit 40
// is bit 8 of word 1 and needs 8. A payload too short to hold the bit counts as the bit being
// clear.
bool bitOf(const nlattr* attribute, unsigned bit) {
    const auto length = mnl_attr_get_payload_len(attribute);
    if ((bit / 32 + 1) * sizeof(std::uint32_t) > length) {
        return false;
    }
    std::uint32_t word = 0;
    std::memcpy(&word, static_cast<const char*>(mnl_attr_get_payload(attribute)) + bit / 32 * sizeof word, sizeof word);
    return (word >> (bit % 32) & 1u) != 0;
}

// Turns the mask into a bit index: WAKE_MAGIC is 1 << 5, so this is 5.
constexpr unsigned kMagicBit = std::countr_zero(static_cast<unsigned>(WAKE_MAGIC));

// One part of the ETHTOOL_A_WOL_MODES bitset: VALUE holds the modes that are on, MASK those the adapter supports.
int wolModesPart(const nlattr* part, void* data) {
    auto* state = static_cast<MagicState*>(data);
    switch (mnl_attr_get_type(part)) {
        case ETHTOOL_A_BITSET_VALUE:
            state->enabled = bitOf(part, kMagicBit);
            break;
        case ETHTOOL_A_BITSET_MASK:
            state->supported = bitOf(part, kMagicBit);
            break;
        default:
            break;
    }
    return MNL_CB_OK;
}

// Second step of the walk: wolCallback hands over each top-level attribute, and the nested modes
// go on to wolModesPart. `data` is the same MagicState all the way down.
int wolAttribute(const nlattr* attribute, void* data) {
    if (mnl_attr_get_type(attribute) == ETHTOOL_A_WOL_MODES && mnl_attr_validate(attribute, MNL_TYPE_NESTED) >= 0) {
        mnl_attr_parse_nested(attribute, wolModesPart, data);
    }
    return MNL_CB_OK;
}

int wolCallback(const nlmsghdr* header, void* data) {
    mnl_attr_parse(header, sizeof(genlmsghdr), wolAttribute, data);
    return MNL_CB_OK;
}

// familyMissing: the kernel has no ethtool family (or no generic netlink), so the ioctl must answer.
MagicState magicOverNetlink(const std::string& interfaceName, bool& familyMissing) {
    MagicState state;
    NetlinkSocket netlink;
    if (!netlink.socket || mnl_socket_bind(netlink.socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        familyMissing = true;
        return state;
    }
    // The kernel answers at once; the timeout only guards against a socket that never does.
    const timeval timeout{2, 0};
    setsockopt(mnl_socket_get_fd(netlink.socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Both exchanges run on this one socket in turn; the first reads up to its acknowledgement, so
    // nothing of it is left to mix with the answer to the second.
    const auto family = ethtoolFamily(netlink.socket);
    if (!family) {
        familyMissing = true;
        return state;
    }
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* request = genericRequest(buffer, *family, ETHTOOL_MSG_WOL_GET, ETHTOOL_GENL_VERSION);
    nlattr* nest = mnl_attr_nest_start(request, ETHTOOL_A_WOL_HEADER);
    mnl_attr_put_strz(request, ETHTOOL_A_HEADER_DEV_NAME, interfaceName.c_str());
    // Compact form makes the kernel send the modes as the VALUE and MASK bitmaps that wolModesPart
    // reads. The verbose form is a list of single bits, which would fall into its default case and
    // leave the state unset.
    mnl_attr_put_u32(request, ETHTOOL_A_HEADER_FLAGS, ETHTOOL_FLAG_COMPACT_BITSETS);
    mnl_attr_nest_end(request, nest);
    if (!exchange(netlink.socket, request, wolCallback, &state)) {
        // errno is saved before anything else can change it. The reset drops whatever the
        // callbacks stored before the failure. EOPNOTSUPP is a definite no, EPERM is recorded as
        // denied, and other errors leave the state unknown.
        const int error = errno;
        state = {};
        if (error == EOPNOTSUPP) {
            state.supported = false;
            state.enabled = false;
        }
        state.denied = error == EPERM;
    }
    return state;
}

}  // namespace

MagicState readMagicStateByIoctl(const std::string& interfaceName) {
    MagicState state;
    // ifr_name holds IFNAMSIZ bytes including the terminator. Longer names are refused, and as
    // `request` starts zeroed, the copy below stays terminated without its own NUL.
    if (interfaceName.size() >= IFNAMSIZ) {
        return state;
    }
    // The socket carries no traffic; it is just a handle through which the ioctl reaches the
    // network stack.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return state;
    }
    ethtool_wolinfo wol{};
    wol.cmd = ETHTOOL_GWOL;
    ifreq request{};
    std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size());
    request.ifr_data = reinterpret_cast<char*>(&wol);
    if (ioctl(fd, SIOCETHTOOL, &request) == 0) {
        state.supported = (wol.supported & WAKE_MAGIC) != 0;
        state.enabled = (wol.wolopts & WAKE_MAGIC) != 0;
    } else if (errno == EOPNOTSUPP) {
        state.supported = false;
        state.enabled = false;
    } else {
        state.denied = errno == EPERM;
    }
    // Comes after errno has been examined, since close may overwrite it.
    close(fd);
    return state;
}

namespace {

// ---- .link files ---------------------------------------------------------------------------------------------

std::vector<std::vector<LinkFile>> linkFiles(const LinuxRoots& roots) {
    std::vector<std::vector<LinkFile>> directories;
    for (const fs::path& directory : roots.linkDirectories) {
        // Added before the directory is opened, so a missing directory still takes its place as an
        // empty list and the result keeps the order of linkDirectories.
        auto& files = directories.emplace_back();
        std::error_code error;
        for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (!name.ends_with(".link")) {
                continue;
            }
            // A link to /dev/null masks the name: it reads as empty and so matches nothing.
            files.push_back({name, readText(it->path()).value_or("")});
        }
    }
    return directories;
}

// Wireless is settled first because such interfaces commonly report type 1 as well and would
// otherwise pass for "ether".
std::string deviceType(const LinuxRoots& roots, const std::string& name, Medium medium) {
    if (medium == Medium::wireless) {
        return "wlan";
    }
    const std::string type = firstLine(roots.sys / "class/net" / name / "type");
    if (type == "1") {
        return "ether";
    }
    if (type == "772") {
        return "loopback";
    }
    return {};
}

}  // namespace

// The ioctl answers only when netlink could not be used at all. An error about the interface
// itself, such as EPERM, is final and is not tried again.
MagicState readMagicState(const std::string& interfaceName) {
    bool familyMissing = false;
    MagicState state = magicOverNetlink(interfaceName, familyMissing);
    return familyMissing ? readMagicStateByIoctl(interfaceName) : state;
}

Facts readLinuxFacts(const AdapterHint& hint, const LinuxRoots& roots) {
    Facts facts;
    facts.system = System::gnuLinux;
    try {
        if (const auto mode = readText(roots.sys / "power/mem_sleep")) {
            facts.memSleep = chosenMemSleep(*mode);
        }
        const auto name = chooseInterface(hint, roots, facts.adapterUnread);
        // No interface was chosen: the sleep mode read above is still returned, and adapterUnread
        // tells whether the system would not answer.
        if (!name) {
            return facts;
        }
        facts.adapterUnread = false;
        const fs::path net = roots.sys / "class/net" / *name;
        facts.adapterFound = true;
        facts.interfaceName = *name;
        facts.mac = normaliseMac(firstLine(net / "address"));
        if (const auto address = addressOf(*name)) {
            facts.ipv4 = address->ipv4;
            facts.broadcast = address->broadcast;
        }
        if (pathExists(net / "wireless") || pathExists(net / "phy80211")) {
            facts.medium = Medium::wireless;
        } else if (firstLine(net / "type") == "1" && pathExists(net / "device")) {
            // Bridges and other virtual interfaces can report type 1 too; requiring a "device"
            // entry keeps them from counting as wired, and the medium stays at its default.
            facts.medium = Medium::wired;
        }
        const MagicState magic = readMagicState(*name);
        facts.magicSupported = magic.supported;
        facts.magicEnabled = magic.enabled;
        facts.magicReadDenied = magic.denied;
        const std::string wakeup = firstLine(net / "device/power/wakeup");
        // Other text, including the empty string of a missing file, leaves deviceWakeEnabled
        // untouched, so unknown is not mistaken for disabled.
        if (wakeup == "enabled" || wakeup == "disabled") {
            facts.deviceWakeEnabled = wakeup == "enabled";
        }
        // Needs the MAC and medium found above; the two empty members are filled below where the
        // system tells them.
        LinkDevice device{facts.mac, {}, deviceType(roots, *name, facts.medium), {}};
        // The kernel's own name is known only while nobody renamed the interface (NET_NAME_RENAMED is 4).
        if (firstLine(net / "name_assign_type") != "4") {
            device.originalName = *name;
        }
        std::error_code error;
        // The link's target ends in the driver's name: a target ending in drivers/e1000e gives
        // "e1000e". An interface without a driver link leaves the name empty.
        if (const fs::path driver = fs::read_symlink(net / "device/driver", error); !error) {
            device.driver = driver.filename().string();
        }
        if (const auto decision = decideLinkFiles(linkFiles(roots), device); decision && decision->magicAtStart) {
            facts.persistent = decision->magicAtStart;
            facts.persistenceSource = "systemd .link";
        }
    } catch (...) {
        // Whatever was read stays; the rest is unread. A read must never stop the caller.
    }
    return facts;
}

Facts readFacts(const AdapterHint& hint) {
    return readLinuxFacts(hint, {});
}

}  // namespace sopora::wake
