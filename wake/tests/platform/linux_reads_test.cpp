#include "sopora/wake/platform/linux_reads.hpp"

#include "sopora/wake/wake.hpp"

#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sopora::wake {
namespace {

namespace fs = std::filesystem;

class TempTree {
public:
    TempTree() {
        root_ =
            fs::temp_directory_path() / ("sopora-wake-" + std::to_string(getpid()) + "-" +
                                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_);
    }
    ~TempTree() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    void write(const fs::path& relative, const std::string& text) const {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }

private:
    fs::path root_;
};

// A machine as sysfs, /proc and the .link folders show it: a wired adapter the wake path allows, a Wi-Fi one with
// the default route of lower priority, and a .link file that keeps magic-packet wake on. The interface names exist
// nowhere else, so ethtool (asked for real) knows neither.
class FixtureMachine : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.write("sys/class/net/sopwake0/address", "3c:52:82:5a:1f:07\n");
        tree_.write("sys/class/net/sopwake0/flags", "0x1003\n");
        tree_.write("sys/class/net/sopwake0/type", "1\n");
        tree_.write("sys/class/net/sopwake0/name_assign_type", "1\n");
        tree_.write("sys/class/net/sopwake0/device/power/wakeup", "enabled\n");
        tree_.write("sys/class/net/sopwlan0/address", "a0:b1:c2:d3:e4:f5\n");
        tree_.write("sys/class/net/sopwlan0/flags", "0x1003\n");
        tree_.write("sys/class/net/sopwlan0/type", "1\n");
        fs::create_directories(tree_.root() / "sys/class/net/sopwlan0/wireless");
        tree_.write("sys/power/mem_sleep", "s2idle [deep]\n");
        tree_.write("proc/net/route",
                    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                    "sopwlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                    "sopwake0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
        tree_.write("etc/50-wol.link", "[Match]\nMACAddress=3C:52:82:5A:1F:07\n[Link]\nWakeOnLan=magic\n");
        tree_.write("lib/99-default.link", "[Match]\nOriginalName=*\n[Link]\nNamePolicy=keep kernel\n");
        roots_.sys = tree_.root() / "sys";
        roots_.proc = tree_.root() / "proc";
        roots_.linkDirectories = {tree_.root() / "etc", tree_.root() / "run", tree_.root() / "lib"};
    }

    TempTree tree_;
    LinuxRoots roots_;
};

TEST_F(FixtureMachine, ReadsTheDefaultRoutesWiredAdapter) {
    const Facts facts = readLinuxFacts({}, roots_);
    EXPECT_EQ(facts.system, System::gnuLinux);
    EXPECT_TRUE(facts.adapterFound);
    EXPECT_EQ(facts.interfaceName, "sopwake0");
    EXPECT_EQ(facts.mac, "3C:52:82:5A:1F:07");
    EXPECT_EQ(facts.medium, Medium::wired);
    EXPECT_EQ(facts.deviceWakeEnabled, true);
    EXPECT_EQ(facts.persistent, true);
    EXPECT_EQ(facts.persistenceSource, "systemd .link");
    EXPECT_EQ(facts.memSleep, "deep");
    // No such interface for the kernel: its magic-packet state stays unread.
    EXPECT_EQ(facts.magicSupported, std::nullopt);
    EXPECT_EQ(facts.magicEnabled, std::nullopt);
    EXPECT_EQ(overall(evaluate(facts)), Verdict::unknown);
}

TEST_F(FixtureMachine, TheHintsMacChoosesAndEachFileChangesItsFact) {
    tree_.write("sys/class/net/sopwake0/device/power/wakeup", "disabled\n");
    tree_.write("sys/power/mem_sleep", "[s2idle]\n");
    tree_.write("run/50-wol.link", "[Match]\nMACAddress=3C:52:82:5A:1F:07\n[Link]\nWakeOnLan=off\n");
    fs::remove(tree_.root() / "proc/net/route");

    Facts facts = readLinuxFacts({"A0-B1-C2-D3-E4-F5", ""}, roots_);
    EXPECT_EQ(facts.interfaceName, "sopwlan0");
    EXPECT_EQ(facts.medium, Medium::wireless);
    EXPECT_EQ(facts.deviceWakeEnabled, std::nullopt);  // no device/power/wakeup
    EXPECT_EQ(facts.persistent, std::nullopt);         // 99-default.link wins and leaves the flag alone

    facts = readLinuxFacts({"3c:52:82:5a:1f:07", ""}, roots_);
    EXPECT_EQ(facts.interfaceName, "sopwake0");
    EXPECT_EQ(facts.deviceWakeEnabled, false);
    EXPECT_EQ(facts.persistent, true);  // /etc hides the same name in /run
    EXPECT_EQ(facts.memSleep, "s2idle");

    fs::remove(tree_.root() / "etc/50-wol.link");
    EXPECT_EQ(readLinuxFacts({"3c:52:82:5a:1f:07", ""}, roots_).persistent, false);

    // A hint nobody holds and no default route: no adapter, never a guess.
    facts = readLinuxFacts({"00:11:22:33:44:55", ""}, roots_);
    EXPECT_FALSE(facts.adapterFound);
    EXPECT_FALSE(facts.adapterUnread);
    // Without the route table (the packaged service's sandbox shows only its own processes in /proc), which
    // adapter serves cannot be told; a table without a default route says there is none.
    facts = readLinuxFacts({}, roots_);
    EXPECT_FALSE(facts.adapterFound);
    EXPECT_TRUE(facts.adapterUnread);
    tree_.write("proc/net/route", "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n");
    facts = readLinuxFacts({}, roots_);
    EXPECT_FALSE(facts.adapterFound);
    EXPECT_FALSE(facts.adapterUnread);
}

// Whether this process may administer the network (CAP_NET_ADMIN in its effective set): the kernel tells the
// wake-on-LAN state, over netlink and the ioctl alike, only then.
bool mayAdministerTheNetwork() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapEff:")) {
            constexpr unsigned kNetAdmin = 12;  // CAP_NET_ADMIN
            return (std::stoull(line.substr(7), nullptr, 16) >> kNetAdmin & 1u) != 0;
        }
    }
    return false;
}

TEST(LinuxReads, ThisMachinesOwnInterfaces) {
    // Loopback has no wake-on-LAN at all: ethtool answers "not supported", which is a fact, not a failure. Without
    // the right to ask, it stays unread.
    const bool privileged = mayAdministerTheNetwork();
    const Facts loopback = readFacts({"", "127.0.0.1"});
    ASSERT_TRUE(loopback.adapterFound);
    EXPECT_EQ(loopback.interfaceName, "lo");
    EXPECT_EQ(loopback.ipv4, "127.0.0.1");
    EXPECT_EQ(loopback.broadcast, "127.255.255.255");
    EXPECT_EQ(loopback.medium, Medium::unknown);
    EXPECT_EQ(loopback.magicSupported, privileged ? std::optional(false) : std::nullopt);
    EXPECT_EQ(overall(evaluate(loopback)), privileged ? Verdict::notReady : Verdict::unknown);
    EXPECT_EQ(loopback.magicReadDenied, !privileged);

    // The ioctl, the way on a kernel without ethtool's netlink family, tells the same.
    const MagicState byIoctl = readMagicStateByIoctl("lo");
    EXPECT_EQ(byIoctl.supported, privileged ? std::optional(false) : std::nullopt);
    EXPECT_EQ(byIoctl.enabled, privileged ? std::optional(false) : std::nullopt);
    EXPECT_EQ(byIoctl.denied, !privileged);
    EXPECT_EQ(readMagicStateByIoctl("sopora-none").supported, std::nullopt);

    // The default route's adapter, whatever it is here: what is read is consistent with the system's own files.
    const Facts chosen = readFacts({});
    if (!chosen.adapterFound) {
        GTEST_SKIP() << "no default route on this machine";
    }
    EXPECT_TRUE(fs::exists("/sys/class/net/" + chosen.interfaceName));
    std::ifstream address("/sys/class/net/" + chosen.interfaceName + "/address");
    std::string mac;
    address >> mac;
    EXPECT_EQ(readFacts({mac, ""}).interfaceName, chosen.interfaceName);
    EXPECT_EQ(chosen.magicSupported.has_value(), chosen.magicEnabled.has_value());
    if (privileged) {
        const MagicState viaIoctl = readMagicStateByIoctl(chosen.interfaceName);
        EXPECT_EQ(chosen.magicSupported, viaIoctl.supported);
        EXPECT_EQ(chosen.magicEnabled, viaIoctl.enabled);
    }
    EXPECT_FALSE(logLine(evaluate(chosen)).empty());
}

// ---- a network namespace of the test's own ---------------------------------------------------------------------

constexpr const char* kMac = "02:00:5E:10:00:01";

// RTM_NEWLINK for `kind` ("dummy", or "veth" with its peer); the netlink error, 0 on success.
int addLink(mnl_socket* socket, const char* kind, unsigned& seq) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    header->nlmsg_type = RTM_NEWLINK;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    header->nlmsg_seq = ++seq;
    auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
    info->ifi_family = AF_UNSPEC;
    mnl_attr_put_strz(header, IFLA_IFNAME, "wake0");
    const unsigned char mac[] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
    mnl_attr_put(header, IFLA_ADDRESS, sizeof mac, mac);
    nlattr* linkInfo = mnl_attr_nest_start(header, IFLA_LINKINFO);
    mnl_attr_put_strz(header, IFLA_INFO_KIND, kind);
    if (std::strcmp(kind, "veth") == 0) {
        nlattr* data = mnl_attr_nest_start(header, IFLA_INFO_DATA);
        nlattr* peer = mnl_attr_nest_start(header, VETH_INFO_PEER);
        mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg));  // the peer's ifinfomsg, zeroed
        mnl_attr_put_strz(header, IFLA_IFNAME, "wake1");
        mnl_attr_nest_end(header, peer);
        mnl_attr_nest_end(header, data);
    }
    mnl_attr_nest_end(header, linkInfo);
    return mnl_socket_sendto(socket, header, header->nlmsg_len) < 0 ? errno : 0;
}

int addAddress(mnl_socket* socket, unsigned index, unsigned& seq) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
    header->nlmsg_type = RTM_NEWADDR;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    header->nlmsg_seq = ++seq;
    auto* address = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
    address->ifa_family = AF_INET;
    address->ifa_prefixlen = 24;
    address->ifa_index = index;
    const unsigned char ip[] = {10, 11, 12, 13};
    mnl_attr_put(header, IFA_LOCAL, sizeof ip, ip);
    mnl_attr_put(header, IFA_ADDRESS, sizeof ip, ip);
    return mnl_socket_sendto(socket, header, header->nlmsg_len) < 0 ? errno : 0;
}

// The kernel's answer to the last request: 0, or its error.
int ack(mnl_socket* socket, unsigned seq) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    const ssize_t received = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
    if (received < 0) {
        return errno;
    }
    const int result =
        mnl_cb_run(buffer.data(), static_cast<size_t>(received), seq, mnl_socket_get_portid(socket), nullptr, nullptr);
    return result < 0 ? errno : 0;
}

// In the child: makes the namespaces and the interface, reads it, and writes "key=value" lines to `out`.
void readInOwnNamespace(int out) {
    std::ostringstream report;
    const auto finish = [&](int code) {
        const std::string text = report.str();
        [[maybe_unused]] const auto written = write(out, text.data(), text.size());
        _exit(code);
    };
    const bool root = geteuid() == 0;
    if (unshare(CLONE_NEWNET | CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER)) != 0) {
        report << "skip=unshare: " << std::strerror(errno) << "\n";
        finish(0);
    }
    mnl_socket* socket = mnl_socket_open(NETLINK_ROUTE);
    if (!socket || mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        report << "skip=rtnetlink: " << std::strerror(errno) << "\n";
        finish(0);
    }
    unsigned seq = 0;
    std::string kind = "dummy";
    int error = addLink(socket, "dummy", seq);
    error = error ? error : ack(socket, seq);
    if (error != 0) {
        kind = "veth";
        error = addLink(socket, "veth", seq);
        error = error ? error : ack(socket, seq);
    }
    if (error != 0) {
        report << "skip=neither a dummy nor a veth interface can be made here: " << std::strerror(error) << "\n";
        finish(0);
    }
    report << "kind=" << kind << "\n";
    error = addAddress(socket, if_nametoindex("wake0"), seq);
    error = error ? error : ack(socket, seq);
    report << "address=" << (error ? std::strerror(error) : "added") << "\n";
    mnl_socket_close(socket);

    // sysfs shows the namespace of whoever mounts it: a fresh one in a private mount namespace shows ours.
    LinuxRoots roots;
    const std::string sys = "/tmp/sopora-wake-sys-" + std::to_string(getpid());
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && mkdir(sys.c_str(), 0700) == 0 &&
        mount("sysfs", sys.c_str(), "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) {
        roots.sys = sys;
        report << "sysfs=own\n";
    }
    const Facts byAddress = readLinuxFacts({"", "10.11.12.13"}, roots);
    const Facts byMac = readLinuxFacts({kMac, ""}, roots);
    const auto text = [](const std::optional<bool>& value) { return value ? (*value ? "true" : "false") : "unread"; };
    report << "found=" << byAddress.adapterFound << "\n"
           << "name=" << byAddress.interfaceName << "\n"
           << "ipv4=" << byAddress.ipv4 << "\n"
           << "broadcast=" << byAddress.broadcast << "\n"
           << "mac=" << byAddress.mac << "\n"
           << "medium=" << static_cast<int>(byAddress.medium) << "\n"
           << "magicSupported=" << text(byAddress.magicSupported) << "\n"
           << "magicEnabled=" << text(byAddress.magicEnabled) << "\n"
           << "deviceWake=" << text(byAddress.deviceWakeEnabled) << "\n"
           << "byMac=" << byMac.interfaceName << "\n"
           << "line=" << logLine(evaluate(byAddress)) << "\n";
    if (roots.sys != "/sys") {
        umount(sys.c_str());
        rmdir(sys.c_str());
    }
    finish(0);
}

TEST(LinuxReads, AnInterfaceWithoutWakeInANamespaceOfItsOwn) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        readInOwnNamespace(pipeEnds[1]);
    }
    close(pipeEnds[1]);
    std::string output;
    char chunk[512];
    for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) {
        output.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A crash in the reads shows here as a signal.
    ASSERT_TRUE(WIFEXITED(status)) << "the reads ended with signal " << WTERMSIG(status) << "\n" << output;
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;

    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        values[line.substr(0, equals)] = equals == std::string::npos ? "" : line.substr(equals + 1);
    }
    if (values.contains("skip")) {
        GTEST_SKIP() << values["skip"];
    }
    SCOPED_TRACE(output);
    EXPECT_EQ(values["address"], "added");
    EXPECT_EQ(values["found"], "1");
    EXPECT_EQ(values["name"], "wake0");
    EXPECT_EQ(values["ipv4"], "10.11.12.13");
    EXPECT_EQ(values["broadcast"], "10.11.12.255");
    // Neither kind of virtual interface can wake anything: ethtool says "not supported".
    EXPECT_EQ(values["magicSupported"], "false");
    EXPECT_EQ(values["magicEnabled"], "false");
    EXPECT_EQ(values["deviceWake"], "unread");
    EXPECT_EQ(values["medium"], std::to_string(static_cast<int>(Medium::unknown)));
    if (values.contains("sysfs")) {
        EXPECT_EQ(values["mac"], kMac);
        EXPECT_EQ(values["byMac"], "wake0");
        EXPECT_EQ(values["line"], std::string("Wake-on-LAN: not ready on wake0 (") + kMac +
                                      "): The adapter cannot wake the PC on a magic packet.");
    }
}

}  // namespace
}  // namespace sopora::wake
