/*
 * Runs VpnService against a scripted list of interfaces and checks both what it reports and what
 * it logs. A check goes through two detections in order: first the adapters' names, then the
 * address ranges, and the second runs only if the first found nothing. The fixture's fake supplies
 * the interfaces and the recorder catches the log lines, so a test sets the entries before it
 * calls check. The plain tests at the end call the static helpers directly, on text alone and
 * without a fixture.
 */
#include "services/vpn_service.hpp"

#include "fake_network.hpp"
#include "keystal/services/logger_service.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

using keystal::testing::LogRecorder;
using keystal::testing::runTask;
using sopora::VpnInfo;
using sopora::VpnService;
using sopora::testing::FakeNetworkInterfaces;
using sopora::testing::iface;

namespace {

// The using declarations republish _isVpnIpRange, so a test can call it on bare text without an
// interface around it, and inherit the constructors. Nothing is overridden, so the probe behaves
// as the service does.
struct VpnProbe : VpnService {
    using VpnService::_isVpnIpRange;
    using VpnService::VpnService;
};

class VpnServiceTest : public ::testing::Test {
protected:
    // Runs the task to its end before returning. Interfaces are read again on each call, so a test
    // may change the entries between two checks on the same service.
    VpnInfo check() { return runTask(vpn.checkVpnStatus()); }

    // The logger stays first: recorder and vpn are both constructed from it, and members are
    // destroyed in reverse order, so it outlives them.
    keystal::LoggerService logger;
    LogRecorder recorder{logger};
    FakeNetworkInterfaces interfaces;
    VpnService vpn{logger};
};

}  // namespace

TEST_F(VpnServiceTest, AVpnNamedInterfaceIsFoundByNameAndTheRangeTestIsNotRun) {
    interfaces.entries = {iface("Ethernet", {"192.168.1.20"}), iface("Tailscale", {"100.101.1.5"}),
                          iface("WireGuard Tunnel", {"fe80::5", "10.8.0.2"})};
    // Tailscale comes first and is VPN-named, so the name test reports it, not its 100.x address range.
    EXPECT_EQ(check(), (VpnInfo{true, "Tailscale", "VPN", "100.101.1.5"}));

    interfaces.entries = {iface("Ethernet", {"100.64.0.7"}), iface("WireGuard Tunnel", {"fe80::5", "10.8.0.2"})};
    EXPECT_EQ(check(), (VpnInfo{true, "WireGuard Tunnel", "VPN", "10.8.0.2"}));
    // Two checks have run and each logged one line, so last() belongs to the second.
    ASSERT_EQ(recorder.messages().size(), 2);
    EXPECT_EQ(recorder.messages().last(), "🔒 VPN detected via interface: WireGuard Tunnel");
    EXPECT_EQ(recorder.records().back().tag, "VpnService");
    EXPECT_EQ(recorder.records().back().level, keystal::LogLevel::info);
}

TEST_F(VpnServiceTest, AVpnNamedInterfaceWithOnlyIpv6IsNoVpnButTheRangeTestStillLooksElsewhere) {
    interfaces.entries = {iface("NordLynx", {"fd00::2"}), iface("Ethernet", {"192.168.1.20"})};
    EXPECT_EQ(check(), VpnInfo::none());

    interfaces.entries = {iface("NordLynx", {"fd00::2"}), iface("Ethernet 2", {"192.168.1.20", "203.0.113.9"})};
    EXPECT_EQ(check(), (VpnInfo{true, "Ethernet 2", "VPN", "203.0.113.9"}));
    EXPECT_EQ(recorder.messages().last(), "🔒 VPN detected via IP range: 203.0.113.9");
}

TEST_F(VpnServiceTest, EveryAddressOfTheFourRangesIsAVpnOnAnyAdapterWhoseNameHasNoLo) {
    for (const char* address : {"100.101.1.5", "25.1.2.3", "198.51.100.4", "203.0.113.9", "100.0.0.1"}) {
        SCOPED_TRACE(address);
        interfaces.entries = {iface("Ethernet", {address})};
        EXPECT_EQ(check(), (VpnInfo{true, "Ethernet", "VPN", address}));
    }
    // "lo" anywhere in the name keeps the adapter out of the range test, as with "Local Area Connection".
    for (const char* name : {"Local Area Connection", "Loopback Pseudo-Interface", "Global Net"}) {
        SCOPED_TRACE(name);
        interfaces.entries = {iface(name, {"100.101.1.5"})};
        EXPECT_EQ(check(), VpnInfo::none());
    }
}

TEST_F(VpnServiceTest, NoVpnIsTheSharedConstantAndLogsNothing) {
    interfaces.entries = {iface("Ethernet", {"192.168.1.20", "fe80::1"}), iface("Wi-Fi", {"172.20.0.5"})};
    const VpnInfo first = check();
    EXPECT_EQ(first, VpnInfo::none());
    // A second check with unchanged interfaces gives an equal value, which lets a caller find
    // changes by comparing.
    EXPECT_EQ(first, check());
    EXPECT_FALSE(first.isActive);
    EXPECT_FALSE(first.interfaceName || first.vpnType || first.ipAddress);
    EXPECT_TRUE(recorder.messages().isEmpty());
}

TEST_F(VpnServiceTest, ARefusedEnumerationIsLoggedByBothDetectionsAndReadsAsNoVpn) {
    // The failure stays set for both detections. The first one's error does not end the check: the
    // range test still tries, fails in turn and logs its own line after the first.
    interfaces.failure = "access denied";
    EXPECT_EQ(check(), VpnInfo::none());
    EXPECT_EQ(recorder.messages(), QStringList({"❌ Error checking VPN interfaces: access denied",
                                                "❌ Error checking VPN by IP range: access denied"}));
    EXPECT_EQ(recorder.records().front().level, keystal::LogLevel::error);
}

TEST(VpnAddressTest, PrivateAndVpnRangesOnTheDottedText) {
    struct Case {
        const char* ip;
        bool isPrivate;
        bool isVpnRange;
    };
    // The dotted text is judged by its parts. 172.16 to 172.31 is private, with 172.15 and 172.32
    // just outside. Three or five parts match nothing. 10.x.1.1 is still private because the first
    // part settles it, while 192.y.1.1 fails on its second part.
    const Case cases[] = {
        {"10.0.0.1", true, false},     {"172.16.0.1", true, false},
        {"172.20.0.5", true, false},   {"172.31.255.1", true, false},
        {"172.15.0.1", false, false},  {"172.32.0.1", false, false},
        {"192.168.1.20", true, false}, {"192.169.0.1", false, false},
        {"100.64.0.1", false, true},   {"100.200.0.1", false, true},
        {"25.0.0.1", false, true},     {"198.18.0.1", false, true},
        {"203.0.113.1", false, true},  {"8.8.8.8", false, false},
        {"10.0.0.1.5", false, false},  {"100.1.2.3.4", false, false},
        {"100.1.2", false, false},     {"abc.168.1.1", false, false},
        {"x100.1.2.3", false, false},  {"10.x.1.1", true, false},
        {"192.y.1.1", false, false},   {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(VpnService::isStandardPrivateIp(c.ip), c.isPrivate);
        EXPECT_EQ(VpnProbe::_isVpnIpRange(c.ip), c.isVpnRange);
    }
}

TEST(VpnNameTest, PatternsMatchAnywhereInTheNameIgnoringCase) {
    for (const char* name : {"NordLynx", "Tailscale", "ZeroTier One", "OpenVPN TAP-Windows6", "wg0", "tun0",
                             "Cisco AnyConnect", "PANGP Virtual Ethernet Adapter", "Cloudflare WARP", "ppp0",
                             "Tunnel adapter", "Mullvad", "utun3", "Hotspot Shield"}) {
        EXPECT_TRUE(VpnService::matchesVpnName(name)) << name;
    }
    for (const char* name : {"Ethernet", "Wi-Fi", "eth0", "wlp2s0", "enp3s0", "Local Area Connection", "docker0"}) {
        EXPECT_FALSE(VpnService::matchesVpnName(name)) << name;
    }
    // Patterns have to be kept in lower case, so a new one with a capital fails here. The length
    // is passed along with the pointer, so no terminating zero is assumed.
    for (auto pattern : VpnService::vpnNamePatterns()) {
        EXPECT_EQ(QString::fromLatin1(pattern.data(), static_cast<qsizetype>(pattern.size())).toLower(),
                  QString::fromLatin1(pattern.data(), static_cast<qsizetype>(pattern.size())));
    }
}
