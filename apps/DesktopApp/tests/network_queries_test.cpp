/*
 * Checks how the address of the default route and the MAC of its adapter are found on Windows and
 * Linux, and which interface addresses are listed at all. The Windows choices are tried as plain
 * functions over hand-built rows, then once through NetworkInfoService with a table source that
 * can be made to fail. The Linux queries read a temporary proc and sys tree while the addresses
 * come from a fake interface list, so a test has to fill both before it asks. The address filter
 * is tried on made-up interfaces and then on those of the host.
 */
#include "desktop_test_support.hpp"
#include "fake_network.hpp"
#include "keystal/services/logger_service.hpp"
#include "platform/linux/linux_network_queries.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/windows/windows_network_queries.hpp"
#include "services/network_info_service.hpp"
#include "services/vpn_service.hpp"
#include "test_environment.hpp"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using keystal::testing::runTask;
using sopora::platform::InterfaceAddress;
using sopora::platform::LinuxNetworkQueries;
using sopora::platform::NetworkInterfaceEntry;
using sopora::platform::WindowsNetworkQueries;
using sopora::testing::FakeNetworkInterfaces;
using sopora::testing::iface;

namespace {

using sopora::platform::WindowsAdapterRow;
using sopora::platform::WindowsNetworkTables;
using sopora::platform::WindowsRouteRow;

WindowsRouteRow defaultRoute(std::uint32_t index, std::uint32_t metric) {
    return {index, "0.0.0.0", 0, metric};
}

// An up, connected, physical hardware adapter unless changed.
WindowsAdapterRow adapter(std::uint32_t index, QStringList ipv4, QByteArray mac = "\x0a\x1b\x2c\x3d\x4e\x5f") {
    WindowsAdapterRow row;
    row.interfaceIndex = index;
    row.up = true;
    row.connected = true;
    row.physical = true;
    row.isVirtual = false;
    row.mac = std::move(mac);
    row.ipv4 = std::move(ipv4);
    return row;
}

// The row is taken by value and handed back, so a case can spoil one property of an adapter inside
// its initializer list.
template <typename Change>
WindowsAdapterRow changed(WindowsAdapterRow row, Change change) {
    change(row);
    return row;
}

}  // namespace

// The rules the PowerShell queries followed, over the rows the IP Helper API gives.
TEST(WindowsNetworkTablesTest, TheRouteAndMacChoicesFollowTheQueriesRules) {
    // Each of these changes a single flag, so a case that fails points to the rule that broke.
    const auto disconnected = [](WindowsAdapterRow& row) { row.connected = false; };
    const auto down = [](WindowsAdapterRow& row) { row.up = false; };
    const auto virtualOne = [](WindowsAdapterRow& row) { row.isVirtual = true; };
    const auto noConnector = [](WindowsAdapterRow& row) { row.physical = false; };
    const QByteArray other("\x11\x22\x33\x44\x55\x66", 6);
    struct Case {
        const char* what;
        WindowsNetworkTables tables;
        std::optional<QString> route;
        std::optional<QString> macOfRoute;  // the MAC asked for the route's address
        std::optional<QString> macOfAny;    // the MAC asked with no address
    };
    const Case cases[] = {
        {"one Wi-Fi route",
         {{defaultRoute(7, 0)}, {adapter(7, {"192.168.1.20"})}},
         "192.168.1.20",
         "0A-1B-2C-3D-4E-5F",
         "0A-1B-2C-3D-4E-5F"},
        {"lowest metric wins, whatever the table's order",
         {{defaultRoute(7, 50), defaultRoute(9, 25)}, {adapter(7, {"192.168.1.20"}), adapter(9, {"10.0.0.5"}, other)}},
         "10.0.0.5",
         "11-22-33-44-55-66",
         "0A-1B-2C-3D-4E-5F"},
        {"equal metrics keep the table's order",
         {{defaultRoute(9, 25), defaultRoute(7, 25)}, {adapter(7, {"192.168.1.20"}), adapter(9, {"10.0.0.5"}, other)}},
         "10.0.0.5",
         "11-22-33-44-55-66",
         "0A-1B-2C-3D-4E-5F"},
        {"a cable pulled: the next route",
         {{defaultRoute(9, 25), defaultRoute(7, 50)},
          {adapter(7, {"192.168.1.20"}), changed(adapter(9, {"10.0.0.5"}, other), disconnected)}},
         "192.168.1.20",
         "0A-1B-2C-3D-4E-5F",
         "0A-1B-2C-3D-4E-5F"},
        {"an adapter down gives neither route nor MAC",
         {{defaultRoute(9, 25)}, {changed(adapter(9, {"10.0.0.5"}), down)}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"only the first address counts: link-local first passes the route over",
         {{defaultRoute(9, 25), defaultRoute(7, 50)},
          {adapter(7, {"192.168.1.20"}), adapter(9, {"169.254.3.4", "10.0.0.5"}, other)}},
         "192.168.1.20",
         "0A-1B-2C-3D-4E-5F",
         "0A-1B-2C-3D-4E-5F"},
        {"routes that are not the default, or to an interface no adapter stands for, are left out",
         {{{7, "192.168.1.0", 24, 0}, {7, "0.0.0.0", 1, 0}, defaultRoute(42, 0), defaultRoute(7, 90)},
          {adapter(7, {"192.168.1.20"})}},
         "192.168.1.20",
         "0A-1B-2C-3D-4E-5F",
         "0A-1B-2C-3D-4E-5F"},
        {"no default route: no address; the MAC of the first adapter with a usable address",
         {{}, {adapter(7, {"169.254.1.1"}), adapter(9, {"10.0.0.5"}, other)}},
         std::nullopt,
         std::nullopt,
         "11-22-33-44-55-66"},
        {"a VPN route: its adapter has no connector, so no MAC",
         {{defaultRoute(3, 5)}, {changed(adapter(3, {"10.8.0.2"}, other), noConnector), adapter(7, {"192.168.1.20"})}},
         "10.8.0.2",
         std::nullopt,
         "0A-1B-2C-3D-4E-5F"},
        {"a virtual switch holding the address is passed over for the physical adapter holding it too",
         {{defaultRoute(5, 0)},
          {changed(adapter(5, {"172.20.0.1"}, other), virtualOne), adapter(7, {"192.168.1.20", "172.20.0.1"})}},
         "172.20.0.1",
         "0A-1B-2C-3D-4E-5F",
         "0A-1B-2C-3D-4E-5F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sopora::platform::chooseDefaultRouteAddress(c.tables), c.route);
        // Without a route this call would ask the no-address question, which the line after the
        // block covers. The expected route goes in, not the computed one, so a wrong route does
        // not spoil the MAC check as well.
        if (c.route) {
            EXPECT_EQ(sopora::platform::chooseAdapterMac(c.tables, c.route), c.macOfRoute);
        }
        EXPECT_EQ(sopora::platform::chooseAdapterMac(c.tables, std::nullopt), c.macOfAny);
        // An address that no adapter holds gives no MAC; the search must not fall back to the
        // first fitting adapter.
        EXPECT_EQ(sopora::platform::chooseAdapterMac(c.tables, QString("192.168.99.99")), std::nullopt);
    }
}

// The rows reach the network page's logic as the scripts' lines did: the same measurement, and a table that cannot
// be read is a failure the page reports, not a crash.
TEST(WindowsNetworkQueriesTest, TheTablesFeedTheNetworkMeasurement) {
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
    FakeNetworkInterfaces interfaces;
    interfaces.entries = {iface("Wi-Fi", {"192.168.1.20"}), iface("Ethernet", {"81.2.69.160"})};
    bool readable = true;
    // The source captures the flag by reference, so flipping it later makes the same queries
    // object fail. This works because the tables are fetched again and not kept from the first
    // measurement.
    WindowsNetworkQueries queries([&] {
        if (!readable) {
            throw std::runtime_error("GetIpForwardTable2 failed with error 50");
        }
        // Route 9 at metric 25 beats route 7 at 50, so both the address and the MAC expected below
        // belong to adapter 9.
        return WindowsNetworkTables{
            {defaultRoute(9, 25), defaultRoute(7, 50)},
            {adapter(7, {"192.168.1.20"}), adapter(9, {"81.2.69.160"}, "\x11\x22\x33\x44\x55\x66")}};
    });
    // Declared after the queries it points to, so the scope ends before they are destroyed.
    sopora::platform::ScopedNetworkQueries scope(queries);
    sopora::VpnService vpn(logger);
    sopora::NetworkInfoService service(logger, vpn);
    // The table functions write a MAC with hyphens, while the service's result carries it with
    // colons.
    EXPECT_EQ(runTask(service.getNetworkInfo()),
              (sopora::NetworkInfo{"81.2.69.160", "11:22:33:44:55:66", sopora::VpnInfo::none()}));

    readable = false;
    // Drops the messages of the good run, so the warning checked below can only come from after
    // the flip.
    recorder.clear();
    EXPECT_THROW(runTask(queries.defaultRouteAddress()), std::runtime_error);
    // The result does not matter here. The same error that leaves the query as an exception has to
    // be caught inside the service and end up in the log.
    runTask(service.getNetworkInfo());
    EXPECT_TRUE(
        recorder.messages().contains("⚠️ Windows route detection failed: GetIpForwardTable2 failed with error 50"))
        << recorder.messages().join('\n').toStdString();
}

namespace {

// A /proc and /sys tree in a temporary folder.
class LinuxNetworkQueriesTest : public ::testing::Test {
protected:
    // Missing folders are made first, because QFile does not create them. Opening for writing
    // truncates an existing file, so a test can change a state or a route table by writing it
    // again.
    void write(const QString& relative, const QByteArray& content) {
        const QString path = root.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // An interface under /sys/class/net; physical ones have a device entry.
    void addInterface(const QString& name, const char* state, const char* mac, bool physical) {
        // The contents end in a newline, as the kernel's files do; the expected values below have
        // none, so the reader has to strip it.
        write("sys/class/net/" + name + "/operstate", QByteArray(state) + "\n");
        write("sys/class/net/" + name + "/address", QByteArray(mac) + "\n");
        // Adding the same interface again with physical false does not remove this entry.
        if (physical) {
            QDir().mkpath(root.filePath("sys/class/net/" + name + "/device"));
        }
    }
    // Replaces the whole table, header line included, so each call starts from no routes.
    void routes(const QByteArray& lines) {
        write("proc/net/route",
              "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" + lines);
    }

    // Must stay above queries: members are initialized in the order of declaration, and queries
    // takes its paths from root.
    QTemporaryDir root;
    FakeNetworkInterfaces interfaces;
    LinuxNetworkQueries queries{root.filePath("proc"), root.filePath("sys")};
};

}  // namespace

TEST_F(LinuxNetworkQueriesTest, TheLowestMetricDefaultRouteOfAnUpInterfaceGivesItsFirstIpv4Address) {
    interfaces.entries = {iface("wlp2s0", {"fe80::1", "192.168.1.20", "192.168.1.21"}), iface("enp3s0", {"10.0.0.5"}),
                          iface("docker0", {"172.17.0.1"})};
    addInterface("wlp2s0", "up", "0a:1b:2c:3d:4e:5f", true);
    addInterface("enp3s0", "down", "11:22:33:44:55:66", true);
    addInterface("docker0", "up", "02:42:00:00:00:01", false);
    // Addresses are hex in little-endian order: 0101A8C0 is 192.168.1.1. Bit 0 of the flags means
    // the route is up. Of the three default rows, docker0 has the lowest metric, 50, but flags
    // 0002 lack that bit; enp3s0 at 100 has it, but its operstate is down. That leaves wlp2s0 at
    // 600, whose first address is IPv6 and is skipped.
    routes(
        "docker0\t0011AC00\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"   // not a default route
        "enp3s0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"  // down
        "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "docker0\t00000000\t010011AC\t0002\t0\t0\t50\t00000000\t0\t0\t0\n");  // not flagged up
    EXPECT_EQ(runTask(queries.defaultRouteAddress()), "192.168.1.20");

    // Only the state file changes, and the same queries object now answers with enp3s0, since 100
    // is below 600.
    addInterface("enp3s0", "up", "11:22:33:44:55:66", true);
    EXPECT_EQ(runTask(queries.defaultRouteAddress()), "10.0.0.5");

    // A readable table with no default route is an empty answer, not an error.
    routes("wlp2s0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n");
    EXPECT_EQ(runTask(queries.defaultRouteAddress()), std::nullopt);
}

// routes() is not called, so the file does not exist. That has to differ from a table without a
// default route, or a failed read would look like a machine that is offline.
TEST_F(LinuxNetworkQueriesTest, AnUnreadableRouteTableThrows) {
    EXPECT_THROW(runTask(queries.defaultRouteAddress()), std::runtime_error);
}

TEST_F(LinuxNetworkQueriesTest, TheMacComesFromTheUpPhysicalInterfaceHoldingTheAddress) {
    // Three interfaces hold the same address, as with a bridge over a network card. br0 has no
    // device entry and eth1 is down, so eth0 remains; it stands last, so taking the first holder
    // would fail.
    interfaces.entries = {iface("br0", {"192.168.1.20"}), iface("eth1", {"192.168.1.20"}),
                          iface("eth0", {"192.168.1.20", "10.0.0.5"})};
    addInterface("br0", "up", "aa:aa:aa:aa:aa:aa", false);
    addInterface("eth1", "down", "bb:bb:bb:bb:bb:bb", true);
    addInterface("eth0", "up", "0a:1b:2c:3d:4e:5f", true);
    EXPECT_EQ(runTask(queries.adapterMacAddress("192.168.1.20")), "0a:1b:2c:3d:4e:5f");
    // Without an address the same conditions apply, up and physical, and again only eth0 meets
    // them.
    EXPECT_EQ(runTask(queries.adapterMacAddress(std::nullopt)), "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(runTask(queries.adapterMacAddress("10.9.9.9")), std::nullopt);
}

TEST(NetworkInterfacesTest, LoopbackAndLinkLocalAddressesAndEmptiedInterfacesAreLeftOut) {
    const std::vector<NetworkInterfaceEntry> listed = sopora::platform::withoutLoopbackAndLinkLocal({
        iface("lo", {"127.0.0.1", "::1"}),
        iface("Ethernet", {"169.254.3.4", "fe80::1", "febf::2", "192.168.1.20", "fec0::3", "169.255.0.1"}),
        iface("Bluetooth", {"169.254.9.9"}),
    });
    // An ASSERT, because the lines below index the first entry.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Ethernet");
    QStringList kept;
    for (const InterfaceAddress& address : listed[0].addresses) {
        kept << address.text;
    }
    EXPECT_EQ(kept, QStringList({"192.168.1.20", "fec0::3", "169.255.0.1"}));
}

TEST(NetworkInterfacesTest, TheHostsEnumerationHoldsNoLoopbackOrLinkLocalAddress) {
    QSet<QString> listedIpv4;
    for (const NetworkInterfaceEntry& entry : sopora::platform::QtNetworkInterfaces().list()) {
        EXPECT_FALSE(entry.addresses.empty()) << entry.name.toStdString();
        for (const InterfaceAddress& address : entry.addresses) {
            EXPECT_FALSE(address.isLoopback) << address.text.toStdString();
            EXPECT_FALSE(address.text.startsWith("169.254.") || address.text.startsWith("fe80:"))
                << address.text.toStdString();
            if (address.isIpv4()) {
                // Keyed by system name and address, the same form as the expected set below, so
                // the two can be compared regardless of order.
                listedIpv4.insert(entry.systemName + ' ' + address.text);
            }
        }
    }
#ifdef Q_OS_LINUX
    // Against the kernel's own list: every host has the loopback address, which is left out, and every other IPv4
    // address it holds is listed, so the check above did look at what the host has.
    QSet<QString> expected;
    // Proves that the host's list was really read: if it came back empty, two empty sets would
    // compare equal and the test would pass without having looked at anything.
    bool sawLoopback = false;
    for (const auto& [interface, address] : sopora::testing::hostIpv4Addresses()) {
        sawLoopback = sawLoopback || address == "127.0.0.1";
        if (!address.startsWith("127.") && !address.startsWith("169.254.")) {
            expected.insert(interface + ' ' + address);
        }
    }
    EXPECT_TRUE(sawLoopback);
    // Equality works both ways: an address missing from the listing fails, and so does one that
    // the host does not have.
    EXPECT_EQ(listedIpv4, expected);
#endif
}
