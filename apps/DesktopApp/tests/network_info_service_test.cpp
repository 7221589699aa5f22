/*
 * Drives NetworkInfoService against a fake interface list and canned route and MAC answers, then
 * checks the records it returns, the lines it logs and the signals it emits. The route's answer is
 * tried first, then the interfaces are scanned, and the chosen address decides whether a MAC is
 * asked for. The first tests call the name and address checks directly, the middle ones run single
 * measurements, and the later ones use the timer, held queries and destruction. Fake state has to
 * be set before the measurement that reads it. The last test uses the real host and compares the
 * result with the kernel's own tables.
 */
#include "services/network_info_service.hpp"

#include "core/error/error_handler.hpp"
#include "desktop_test_support.hpp"
#include "fake_network.hpp"
#include "keystal/services/logger_service.hpp"
#include "platform/linux/linux_network_queries.hpp"
#include "platform/network_interfaces.hpp"
#include "services/vpn_service.hpp"
#include "test_environment.hpp"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>

using keystal::testing::LogRecorder;
using keystal::testing::runTask;
using keystal::testing::waitUntil;
using sopora::NetworkInfo;
using sopora::NetworkInfoService;
using sopora::VpnInfo;
using sopora::testing::FakeNetworkInterfaces;
using sopora::testing::FakeNetworkQueries;
using sopora::testing::iface;

namespace {

// Overrides nothing: the using declarations only make inherited members callable from the tests,
// and the last one inherits the constructors, so a probe behaves exactly as the service does.
struct NetworkProbe : NetworkInfoService {
    using NetworkInfoService::_checkAndEmit;
    using NetworkInfoService::_interval;
    using NetworkInfoService::_isEthernetInterface;
    using NetworkInfoService::_isLinkLocalIp;
    using NetworkInfoService::_isVirtualInterface;
    using NetworkInfoService::_isVirtualIp;
    using NetworkInfoService::_isVpnInterface;
    using NetworkInfoService::_isWifiInterface;
    using NetworkInfoService::_timer;
    using NetworkInfoService::NetworkInfoService;
};

// Members are built in this order and destroyed in reverse. The service refers to the logger and
// the VPN service, so both come before it, and the spy needs a live service to connect to. The
// service is not handed the fakes; they stand before it and so outlive it.
class NetworkInfoServiceTest : public ::testing::Test {
protected:
    // Waits for the coroutine to finish and returns its record. This path publishes nothing, so it
    // leaves the baseline that ticks compare against untouched.
    NetworkInfo measure() { return runTask(service->getNetworkInfo()); }
    // Runs one monitoring step by hand, without the timer, so a test decides exactly when each
    // comparison with the last published record happens.
    void tick() { runTask(service->_checkAndEmit()); }
    QStringList lines() const { return recorder.messages(); }

    keystal::LoggerService logger;
    LogRecorder recorder{logger};
    FakeNetworkInterfaces interfaces;
    FakeNetworkQueries queries;
    sopora::VpnService vpn{logger};
    std::unique_ptr<NetworkProbe> service = std::make_unique<NetworkProbe>(logger, vpn);
    QSignalSpy published{service.get(), &NetworkInfoService::networkInfoStream};
};

// Builds the expected record. Because the VPN defaults to none, comparing a whole record also
// checks that no VPN was reported.
NetworkInfo info(std::optional<QString> ip, std::optional<QString> mac, VpnInfo vpn = VpnInfo::none()) {
    return NetworkInfo{std::move(ip), std::move(mac), std::move(vpn)};
}

}  // namespace

// The four checks are independent, so the order in which the service consults them decides what an
// interface counts as. For example "vethernet (wsl)" is both virtual and Ethernet, while "local
// area connection" passes none of them.
TEST(NetworkNameTest, EachTestLooksForItsSubstringsAndANameMayPassSeveral) {
    struct Case {
        const char* lowerName;
        bool isVirtual;
        bool isVpn;
        bool isWifi;
        bool isEthernet;
    };
    const Case cases[] = {
        {"ethernet", false, false, false, true},
        {"ethernet 2", false, false, false, true},
        {"eth0", false, false, false, true},
        {"enp3s0", false, false, false, true},
        {"wi-fi", false, false, true, false},
        {"wlp2s0", false, false, true, false},
        {"wireless network connection", false, false, true, false},
        {"wlan", false, false, true, true},  // "wlan" holds "lan"
        {"vethernet (wsl)", true, false, false, true},
        {"tunnel adapter", true, true, false, false},  // "tunnel" holds "tun"
        {"virtualbox host-only network", true, false, false, false},
        {"vmware network adapter vmnet8", true, false, false, false},
        {"bluetooth network connection", true, false, false, false},
        {"docker0", true, false, false, false},
        {"teredo tunneling pseudo-interface", true, true, false, false},
        {"wireguard tunnel", true, true, false, false},  // "wireguard" is not "wireless"
        {"nordlynx", false, true, false, false},
        {"local area connection", false, false, false, false},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure message, which otherwise would not show which turn of
        // the loop failed.
        SCOPED_TRACE(c.lowerName);
        EXPECT_EQ(NetworkProbe::_isVirtualInterface(c.lowerName), c.isVirtual);
        EXPECT_EQ(NetworkProbe::_isVpnInterface(c.lowerName), c.isVpn);
        EXPECT_EQ(NetworkProbe::_isWifiInterface(c.lowerName), c.isWifi);
        EXPECT_EQ(NetworkProbe::_isEthernetInterface(c.lowerName), c.isEthernet);
    }
    // Only the VPN test lowers the name itself.
    EXPECT_TRUE(NetworkProbe::_isVpnInterface("NordLynx"));
    // An upper-case name is not matched here, so a caller has to lower it before asking.
    EXPECT_FALSE(NetworkProbe::_isEthernetInterface("ETHERNET"));
}

TEST(NetworkAddressTest, LinkLocalAndVirtualMachineHostAddresses) {
    struct Case {
        const char* ip;
        bool isLinkLocal;
        bool isVirtual;
    };
    const Case cases[] = {
        {"169.254.10.1", true, false},   {"169.254.0.0.1", false, false}, {"169.25.1.1", false, false},
        {"192.168.1.1", false, false},   {"192.168.0.1", false, false},   {"192.168.2.1", false, false},
        {"192.168.3.1", false, true},    {"192.168.56.1", false, true},   {"192.168.255.1", false, true},
        {"192.168.56.10", false, false}, {"192.168.3.1.1", false, false}, {"192.168.x.1", false, false},
        {"10.0.3.1", false, false},      {"192.168.3", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(NetworkProbe::_isLinkLocalIp(c.ip), c.isLinkLocal);
        EXPECT_EQ(NetworkProbe::_isVirtualIp(c.ip), c.isVirtual);
    }
}

TEST_F(NetworkInfoServiceTest, TheDefaultRouteWinsUnlessItsInterfaceIsAVpn) {
    interfaces.entries = {iface("Wi-Fi", {"192.168.1.20"}), iface("Ethernet", {"fe80::1", "81.2.69.160"})};
    // The blank and the line ending are deliberate: the answer must be trimmed before it can equal
    // an interface's address.
    queries.routeAnswer = " 81.2.69.160\r\n";
    // MAC answers are keyed by IP address, since the service asks for the adapter that holds a
    // given address and not for an adapter by name.
    queries.macAnswers["81.2.69.160"] = "0a-1b-2c-3d-4e-5f";

    // A public address can only be chosen through the route; the MAC is asked of the Ethernet adapter.
    EXPECT_EQ(measure(), info("81.2.69.160", "0A:1B:2C:3D:4E:5F"));
    EXPECT_EQ(lines(),
              QStringList({"🌐 Internet active on: 81.2.69.160", "✅ Active internet: Ethernet -> 81.2.69.160"}));
    EXPECT_EQ(recorder.records()[0].tag, "NetworkInfoService");

    // The same route over WireGuard: the VPN test rejects it and the scan picks the private Wi-Fi address.
    recorder.clear();
    interfaces.entries = {iface("Wi-Fi", {"192.168.1.20"}), iface("WireGuard", {"10.8.0.2"})};
    queries.routeAnswer = "10.8.0.2";
    // Measured once and kept, so that the address and the VPN part checked below come from the
    // same record.
    const NetworkInfo overVpn = measure();
    EXPECT_EQ(overVpn.ipAddress, "192.168.1.20");
    // Rejecting the VPN as the holder of the main address does not hide it: it is still reported,
    // with its own address, in the VPN part.
    EXPECT_EQ(overVpn.vpnInfo, (VpnInfo{true, "WireGuard", "VPN", "10.8.0.2"}));
    EXPECT_TRUE(lines().contains("✅ Fallback (WiFi): Wi-Fi -> 192.168.1.20"));
}

TEST_F(NetworkInfoServiceTest, WhenTwoInterfacesHoldTheRouteAddressTheLaterOneNamesIt) {
    queries.routeAnswer = "10.5.0.2";
    interfaces.entries = {iface("Ethernet", {"10.5.0.2"}), iface("NordLynx", {"10.5.0.2"})};
    measure();
    EXPECT_TRUE(lines().contains("✅ Fallback (Ethernet): Ethernet -> 10.5.0.2"));

    recorder.clear();
    interfaces.entries = {iface("NordLynx", {"10.5.0.2"}), iface("Ethernet", {"10.5.0.2"})};
    measure();
    EXPECT_TRUE(lines().contains("✅ Active internet: Ethernet -> 10.5.0.2"));
}

// No row sets a route answer, so each choice here comes from the scan alone.
TEST_F(NetworkInfoServiceTest, TheScanPrefersEthernetThenWifiAndSkipsVirtualAndUnusableAddresses) {
    struct Scenario {
        const char* what;
        std::vector<sopora::platform::NetworkInterfaceEntry> interfaces;
        std::optional<QString> ip;
        QString line;  // the choice's log line; empty for none
    };
    const Scenario scenarios[] = {
        {"host-only adapter skipped, WiFi chosen",
         {iface("VirtualBox Host-Only Network", {"192.168.56.1"}), iface("Wi-Fi", {"192.168.1.20"})},
         "192.168.1.20",
         "✅ Fallback (WiFi): Wi-Fi -> 192.168.1.20"},
        {"Ethernet listed after WiFi still wins",
         {iface("Wi-Fi", {"192.168.1.20"}), iface("Ethernet", {"10.0.0.5"})},
         "10.0.0.5",
         "✅ Fallback (Ethernet): Ethernet -> 10.0.0.5"},
        {"WLAN counts as Ethernet",
         {iface("Wi-Fi", {"192.168.1.20"}), iface("WLAN", {"192.168.1.30"})},
         "192.168.1.30",
         "✅ Fallback (Ethernet): WLAN -> 192.168.1.30"},
        {"a WLAN after an Ethernet becomes the WiFi candidate",
         {iface("Ethernet", {"10.0.0.5"}), iface("WLAN", {"192.168.1.30"})},
         "10.0.0.5",
         "✅ Fallback (Ethernet): Ethernet -> 10.0.0.5"},
        {"first private address of the interface, in its order",
         {iface("Ethernet", {"fd00::1", "169.254.1.1", "192.168.3.1", "81.2.69.160", "172.16.4.4", "10.0.0.5"})},
         "172.16.4.4",
         "✅ Fallback (Ethernet): Ethernet -> 172.16.4.4"},
        {"public, carrier-grade and loopback addresses are never scanned",
         {iface("Ethernet", {"81.2.69.160", "100.64.0.3", "127.0.0.1"}), iface("Wi-Fi", {"8.8.4.4"})},
         std::nullopt,
         ""},
        {"names that are neither Ethernet nor WiFi are never scanned",
         {iface("Local Area Connection* 2", {"192.168.137.5"}), iface("Hamachi", {"25.1.1.1"})},
         std::nullopt,
         ""},
        {"vEthernet is virtual before it is Ethernet",
         {iface("vEthernet (WSL)", {"172.20.0.1"}), iface("Wi-Fi", {"192.168.1.20"})},
         "192.168.1.20",
         "✅ Fallback (WiFi): Wi-Fi -> 192.168.1.20"},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        // The service and the recorder are shared by all rows, so lines of the previous row must
        // go first.
        recorder.clear();
        interfaces.entries = s.interfaces;
        EXPECT_EQ(measure().ipAddress, s.ip);
        // Keeps only the lines that announce a choice, because a measurement may log others. A row
        // with an empty line therefore demands that no choice was announced at all.
        const QStringList choiceLines = lines().filter(QRegularExpression(QStringLiteral("^✅ (Fallback|Active)")));
        EXPECT_EQ(choiceLines, s.line.isEmpty() ? QStringList() : QStringList{s.line});
    }
}

TEST_F(NetworkInfoServiceTest, RouteAnswersThatDoNotNameAnInterfaceLeaveTheChoiceToTheScan) {
    interfaces.entries = {iface("Wi-Fi", {"192.168.1.20"})};
    for (const char* answer : {"", "   \n", "169.254.7.7", "10.9.9.9"}) {
        SCOPED_TRACE(answer);
        recorder.clear();
        queries.routeAnswer = answer;
        EXPECT_EQ(measure().ipAddress, "192.168.1.20");
        EXPECT_FALSE(lines().contains("✅ Active internet: Wi-Fi -> 192.168.1.20"));
    }
    // Only the address that is not on any interface was accepted as an answer.
    EXPECT_EQ(lines().first(), "🌐 Internet active on: 10.9.9.9");

    recorder.clear();
    queries.routeAnswer.reset();
    // A failing route query costs one warning and not the measurement: the scan still runs and
    // finds the Wi-Fi address.
    queries.routeFailure = "Cannot start powershell: not found";
    EXPECT_EQ(measure().ipAddress, "192.168.1.20");
    EXPECT_EQ(lines().first(), "⚠️ Windows route detection failed: Cannot start powershell: not found");
    EXPECT_EQ(recorder.records().front().level, keystal::LogLevel::warning);
}

// A MAC is requested when the name passes the Ethernet check or passes none of them. "vEthernet
// (WSL)" is asked because its Ethernet match counts even though it is virtual; "VMware Network
// Adapter" is virtual only, so it is not.
TEST_F(NetworkInfoServiceTest, TheMacIsAskedOnlyForEthernetNamedOrUnclassifiedInterfaces) {
    struct Case {
        const char* name;
        bool asked;
    };
    const Case cases[] = {{"Ethernet", true},        {"WLAN", true},
                          {"vEthernet (WSL)", true}, {"Local Area Connection", true},
                          {"Wi-Fi", false},          {"VMware Network Adapter", false}};
    // The address has to come through the route here. The scan would skip the two virtual adapters
    // and the unclassified one, whereas the route refuses none of these names, so each row reaches
    // the MAC decision.
    queries.routeAnswer = "192.168.1.20";
    queries.macAnswers["192.168.1.20"] = "0a-1b-2c-3d-4e-5f";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queries.macQueries.clear();
        interfaces.entries = {iface(c.name, {"192.168.1.20"})};
        const NetworkInfo measured = measure();
        EXPECT_EQ(measured.ipAddress, "192.168.1.20");
        EXPECT_EQ(measured.macAddress.has_value(), c.asked);
        // Checks the queries themselves and not just the result: exactly one, for the chosen
        // address, or none.
        EXPECT_EQ(queries.macQueries, c.asked ? QStringList{"192.168.1.20"} : QStringList());
    }

    // No address: no MAC query at all, and the VPN is still asked.
    queries.macQueries.clear();
    // Without a route answer a VPN-named interface is not picked by the scan either, which leaves
    // the record without an address.
    queries.routeAnswer.reset();
    interfaces.entries = {iface("Tailscale", {"100.90.1.1"})};
    EXPECT_EQ(measure(), info(std::nullopt, std::nullopt, VpnInfo{true, "Tailscale", "VPN", "100.90.1.1"}));
    EXPECT_TRUE(queries.macQueries.isEmpty());
}

// Calls the MAC lookup directly, so no interface name takes part. A valid answer is six pairs of
// hex digits joined by dashes or colons, and it comes back trimmed, in upper case and with colons.
TEST_F(NetworkInfoServiceTest, MacAnswersAreNormalisedAndAnythingMalformedIsAbsentWithoutALine) {
    struct Case {
        const char* answer;
        std::optional<QString> mac;
    };
    // Five or seven pairs, a non-hex digit and missing separators are all refused. So is an answer
    // with two addresses on two lines: it is not cut down to the first one.
    const Case cases[] = {
        {"0a-1b-2c-3d-4e-5f", "0A:1B:2C:3D:4E:5F"},
        {"  0A:1B:2C:3D:4E:5F\r\n", "0A:1B:2C:3D:4E:5F"},
        {"", std::nullopt},
        {"0A-1B-2C-3D-4E", std::nullopt},
        {"0A-1B-2C-3D-4E-5F-60", std::nullopt},
        {"0A-1B-2C-3D-4E-5G", std::nullopt},
        {"0A-1B-2C-3D-4E-5F\n11-22-33-44-55-66", std::nullopt},
        {"0A1B2C3D4E5F", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        queries.macAnswers["10.0.0.5"] = c.answer;
        EXPECT_EQ(runTask(service->getMacAddress("10.0.0.5")), c.mac);
    }
    // A failed query looks the same to the caller as a malformed answer: no value. The recorder is
    // not cleared in this test, so the last check covers the rows above as well.
    queries.macFails = true;
    EXPECT_EQ(runTask(service->getMacAddress("10.0.0.5")), std::nullopt);
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(NetworkInfoServiceTest, ARefusedEnumerationGivesNoAddressAndOneErrorLine) {
    interfaces.failure = "enumeration refused";
    // A usable route answer is set on purpose: without the interface list it cannot be tied to an
    // adapter, so it must not be returned on its own.
    queries.routeAnswer = "10.0.0.5";
    const NetworkInfo measured = measure();
    EXPECT_EQ(measured, info(std::nullopt, std::nullopt));
    // Being the first line, the error also shows that no route address was announced before the
    // enumeration failed.
    EXPECT_EQ(lines().first(), "❌ Error getting IP: enumeration refused");
    EXPECT_EQ(recorder.records().front().level, keystal::LogLevel::error);
}

TEST_F(NetworkInfoServiceTest, TicksPublishOnlyChangesAndLogWhatChanged) {
    interfaces.entries = {iface("Ethernet", {"192.168.1.20"})};
    queries.routeAnswer = "192.168.1.20";
    queries.macAnswers["192.168.1.20"] = "0a-1b-2c-3d-4e-5f";
    // Selects the lines about changes and leaves out those that each measurement writes, such as
    // "🌐 Internet active on", which begins with the same symbol.
    const auto changeLines = [this] {
        return lines().filter(QRegularExpression(QStringLiteral("^(🌐 IP|🌐 Network|🔗|🔒 VPN connected|🔓)")));
    };

    // The direct measurement publishes nothing, so the first tick publishes the same record.
    const NetworkInfo direct = measure();
    EXPECT_EQ(published.count(), 0);
    tick();
    ASSERT_EQ(published.count(), 1);
    // Taking the signal out of the spy brings its count back to 0, so the counts below start from
    // here.
    EXPECT_EQ(published.takeFirst().at(0).value<NetworkInfo>(), direct);
    EXPECT_EQ(changeLines(),
              QStringList({"🌐 IP changed: 192.168.1.20", "🔗 MAC changed: 0A:1B:2C:3D:4E:5F", "🔓 VPN disconnected"}));

    recorder.clear();
    // Nothing differs from the last published record, so this tick neither publishes nor logs a
    // change.
    tick();
    EXPECT_EQ(published.count(), 0);
    EXPECT_TRUE(changeLines().isEmpty());

    // A VPN comes up.
    recorder.clear();
    interfaces.entries.push_back(iface("WireGuard", {"10.8.0.2"}));
    tick();
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(changeLines(), QStringList({"🔒 VPN connected: VPN (10.8.0.2)"}));

    // The VPN's interface is renamed while it stays up: published, nothing logged.
    recorder.clear();
    // The interface name is part of the record's equality, so the tick publishes. The log line for
    // a VPN shows only its type and address, and neither of these changed.
    interfaces.entries.back().name = "wg0";
    tick();
    EXPECT_EQ(published.count(), 2);
    EXPECT_TRUE(changeLines().isEmpty());

    // Everything goes away.
    recorder.clear();
    // The address, the MAC and the VPN disappear in the same tick, which gives one signal but
    // three lines.
    interfaces.entries.clear();
    queries.routeAnswer.reset();
    tick();
    EXPECT_EQ(published.count(), 3);
    EXPECT_EQ(service->lastPublished(), info(std::nullopt, std::nullopt));
    EXPECT_EQ(changeLines(), QStringList({"🌐 Network disconnected", "🔗 MAC not available", "🔓 VPN disconnected"}));
    const auto warnings = recorder.startingWith("🌐 Network disconnected");
    EXPECT_EQ(warnings.front().level, keystal::LogLevel::warning);
}

TEST_F(NetworkInfoServiceTest, MonitoringMeasuresOnePeriodAfterStartAndKeepsTheLastRecordAcrossAStop) {
    // The line states the interval in use, the default one and any other.
    EXPECT_EQ(service->_interval, std::chrono::milliseconds(2000));
    // This short run at the default interval is there for its log lines, checked at the end; it
    // stops before the first 2000 ms period is over.
    service->startMonitoring();
    service->stopMonitoring();
    // Set before the next start, which reads it for both the timer and the log line.
    service->_interval = std::chrono::milliseconds(20);
    interfaces.entries = {iface("Wi-Fi", {"192.168.1.20"})};

    service->startMonitoring();
    EXPECT_TRUE(service->isMonitoring());
    EXPECT_EQ(queries.routeQueries, 0);  // nothing at once
    ASSERT_TRUE(waitUntil([this] { return published.count() == 1; }));
    // Three route queries against one signal show that the timer kept measuring and that equal
    // records were not published again.
    ASSERT_TRUE(waitUntil([this] { return queries.routeQueries >= 3; }));
    service->stopMonitoring();
    EXPECT_FALSE(service->isMonitoring());
    EXPECT_EQ(published.count(), 1);

    // Nothing changed while stopped, so a restart publishes nothing.
    const int before = queries.routeQueries;
    service->startMonitoring();
    // Waits for two further queries, not one. Ticks do not overlap, so a second query can begin
    // only after the first measurement has ended and been compared with the kept record.
    ASSERT_TRUE(waitUntil([&] { return queries.routeQueries >= before + 2; }));
    EXPECT_EQ(published.count(), 1);
    service->stopMonitoring();

    // Only the first three monitoring lines are compared, because later stops and starts add more.
    // Whole seconds are written as seconds, so 2000 becomes "2s" while 20 stays "20ms".
    EXPECT_EQ(lines().filter("monitoring").mid(0, 3),
              QStringList({"🔍 Network monitoring started (interval: 2s)", "⏹️ Network monitoring stopped",
                           "🔍 Network monitoring started (interval: 20ms)"}));
}

TEST_F(NetworkInfoServiceTest, TicksWhileAMeasurementStillRunsAreSkippedAndItPublishesWhenItEnds) {
    interfaces.entries = {iface("Wi-Fi", {"192.168.1.20"})};
    queries.holdQueries = true;  // the route query hangs, as a slow system's would
    service->_interval = std::chrono::milliseconds(5);
    service->startMonitoring();
    // Counts timeouts separately from measurements, so that skipped ticks can be told from a timer
    // that does not fire.
    QSignalSpy ticks(service->_timer.get(), &QTimer::timeout);
    ASSERT_TRUE(waitUntil([&] { return queries.routeQueries == 1; }));
    // Five timeouts with still one route query prove that the ticks arrived and were turned away.
    ASSERT_TRUE(waitUntil([&] { return ticks.count() >= 5; }));
    EXPECT_EQ(queries.routeQueries, 1) << "a tick during a measurement starts no other";
    EXPECT_EQ(published.count(), 0);

    // The held measurement ends and publishes what it found; the next tick measures again.
    queries.holdQueries = false;
    queries.release();
    ASSERT_TRUE(waitUntil([&] { return published.count() == 1; }));
    EXPECT_EQ(service->lastPublished(), info("192.168.1.20", std::nullopt));
    // The data must change, or the next tick would measure an equal record and publish nothing to
    // wait for.
    interfaces.entries = {iface("Ethernet", {"192.168.1.30"})};
    ASSERT_TRUE(waitUntil([&] { return published.count() == 2; }));
    EXPECT_EQ(service->lastPublished()->ipAddress, "192.168.1.30");
    service->stopMonitoring();
}

TEST_F(NetworkInfoServiceTest, AMeasurementThatEndsAfterDisposeIsDropped) {
    QSignalSpy closed(service.get(), &NetworkInfoService::networkInfoStreamClosed);
    interfaces.entries = {iface("Wi-Fi", {"192.168.1.20"})};
    queries.holdQueries = true;
    bool done = false;
    // Starts the step without waiting for it; running it to its end here would block, since its
    // route query is held until the release below. The lambda captures nothing and takes the
    // service and the flag as parameters, because a coroutine's parameters live in its frame,
    // while captures would die with the temporary lambda. Both referred objects outlive the wait
    // for the flag.
    keystal::testing::detail::drive<void>(
        [](NetworkProbe& s, bool& flag) -> QCoro::Task<void> {
            co_await s._checkAndEmit();
            flag = true;
        }(*service, done),
        std::make_shared<keystal::testing::detail::TaskOutcome<void>>());
    EXPECT_EQ(queries.routeQueries, 1);

    // The service object stays alive here, unlike in the next test; only its stream ends, while
    // the step is still suspended.
    service->dispose();
    EXPECT_EQ(closed.count(), 1);
    queries.release();
    // The flag is set after the step returns, so the checks below run once it has had its chance
    // to publish.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(published.count(), 0);
    // The late result is not stored either, so it cannot be taken for a published record.
    EXPECT_FALSE(service->lastPublished());

    // Monitoring cannot be started again once the source has ended.
    service->startMonitoring();
    EXPECT_FALSE(service->isMonitoring());
}

TEST_F(NetworkInfoServiceTest, AServiceDestroyedDuringAMeasurementEndsItQuietly) {
    // A logger of its own, so that the recorder sees what the error handler reports and not the
    // ordinary lines of the service.
    keystal::LoggerService errorLogger;
    LogRecorder errors(errorLogger);
    sopora::ErrorHandler::instance().setLogger(&errorLogger);
    interfaces.entries = {iface("Wi-Fi", {"192.168.1.20"})};
    queries.holdQueries = true;
    service->_interval = std::chrono::milliseconds(1);
    service->startMonitoring();
    ASSERT_TRUE(waitUntil([this] { return queries.routeQueries >= 1; }));
    // Destroys the service while its measurement is suspended in the route query.
    service.reset();
    // Read before the release, since it is the number of suspended queries that the wait below
    // must see pass. Only after they have passed could an error from the abandoned measurement be
    // reported.
    const int held = queries.gate.waiting();
    queries.release();
    ASSERT_TRUE(waitUntil([&] { return queries.gate.passed() == held; }));
    // The handler is shared beyond this test and keeps a pointer to the local logger, so it must
    // let go before that logger is destroyed.
    sopora::ErrorHandler::instance().setLogger(nullptr);
    EXPECT_TRUE(errors.messages().isEmpty()) << errors.messages().join('\n').toStdString();
}

// Its one line is checked with the other services' (service_init_test.cpp); it measures nothing yet.
TEST_F(NetworkInfoServiceTest, InitNeitherMonitorsNorQueries) {
    runTask(service->init());
    EXPECT_FALSE(service->isMonitoring());
    EXPECT_EQ(queries.routeQueries, 0);
}

// Reads the kernel's tables only; elsewhere the queries would start programs, which tests never do for real.
TEST(NetworkInfoOnThisHost, TheRealPlatformGivesAnEnumeratedAddressAndItsAdaptersMac) {
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "measures the real host only on Linux";
#endif
    // No fakes are created in this test, so the service asks the real platform.
    keystal::LoggerService logger;
    LogRecorder recorder(logger);
    sopora::VpnService vpn(logger);
    NetworkInfoService service(logger, vpn);
    const NetworkInfo measured = runTask(service.getNetworkInfo(), std::chrono::seconds(15));
    std::cout << "measured here: IP=" << measured.ipAddress.value_or("none").toStdString()
              << " MAC=" << measured.macAddress.value_or("none").toStdString() << '\n';
    // Checked against the kernel's own tables, not the enumeration the service itself uses.
    const auto held = sopora::testing::hostIpv4Addresses();
    const QStringList routed = sopora::testing::defaultRouteInterfaces();
    // Finding no address is allowed, for example on a machine without a network, but then it has
    // to be justified by the kernel's tables.
    if (!measured.ipAddress) {
        // Nothing found: then no default route leads through an interface with an address of its own.
        EXPECT_FALSE(measured.macAddress);
        for (const auto& [interface, address] : held) {
            // Loopback and link-local addresses are left out because the service does not accept
            // them as a result; another address on a default-route interface should have been
            // found.
            EXPECT_FALSE(routed.contains(interface) && !address.startsWith("127.") && !address.startsWith("169.254."))
                << "the default route's interface " << interface.toStdString() << " holds " << address.toStdString();
        }
        return;
    }
    const auto holder =
        std::find_if(held.begin(), held.end(), [&](const auto& entry) { return entry.second == *measured.ipAddress; });
    ASSERT_NE(holder, held.end()) << measured.ipAddress->toStdString() << " is held by no interface";
    EXPECT_FALSE(measured.ipAddress->startsWith("127.") || measured.ipAddress->startsWith("169.254."));
    // The MAC may be absent even with an address, since it is not asked for on a WiFi-named
    // interface.
    if (measured.macAddress) {
        QFile address("/sys/class/net/" + holder->first + "/address");
        ASSERT_TRUE(address.open(QIODevice::ReadOnly));
        // The kernel writes the address in lower case with a line ending, so "0a:1b:2c:3d:4e:5f"
        // plus a newline has to become "0A:1B:2C:3D:4E:5F" before the two can be equal.
        EXPECT_EQ(*measured.macAddress, QString::fromLatin1(address.readAll()).trimmed().toUpper());
    }
}
