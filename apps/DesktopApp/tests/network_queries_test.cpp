#include "desktop_test_support.hpp"
#include "fake_network.hpp"
#include "fake_process_runner.hpp"
#include "platform/linux/linux_network_queries.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/windows/windows_network_queries.hpp"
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
using sopora::platform::ProcessResult;
using sopora::platform::WindowsNetworkQueries;
using sopora::testing::FakeNetworkInterfaces;
using sopora::testing::FakeProcessRunner;
using sopora::testing::iface;

namespace {

// Also notes the time bound each run was given.
class BoundRecordingRunner : public FakeProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments, std::chrono::milliseconds timeout) override {
        timeouts.push_back(timeout);
        return FakeProcessRunner::run(std::move(program), std::move(arguments), timeout);
    }
    std::vector<std::chrono::milliseconds> timeouts;
};

class WindowsNetworkQueriesTest : public ::testing::Test {
protected:
    void answer(int exitCode, const char* output) {
        ProcessResult result;
        result.exitCode = exitCode;
        result.standardOutput = output;
        runner.queueResult("powershell", result);
    }

    BoundRecordingRunner runner;
    sopora::platform::ScopedProcessRunner scope{runner};
    WindowsNetworkQueries queries;
};

}  // namespace

TEST_F(WindowsNetworkQueriesTest, TheRouteScriptRunsThroughPowerShellWithItsTimeBound) {
    answer(0, "192.168.1.20\r\n");
    EXPECT_EQ(runTask(queries.defaultRouteAddress()), "192.168.1.20\r\n");
    ASSERT_EQ(runner.calls().size(), 1u);
    const auto& call = runner.calls()[0];
    EXPECT_EQ(call.kind, FakeProcessRunner::Kind::run);
    EXPECT_EQ(call.program, "powershell");
    ASSERT_EQ(call.arguments.size(), 3);
    EXPECT_EQ(call.arguments[0], "-NoProfile");
    EXPECT_EQ(call.arguments[1], "-Command");
    EXPECT_EQ(call.arguments[2], WindowsNetworkQueries::routeScript());
    EXPECT_EQ(runner.timeouts, std::vector<std::chrono::milliseconds>{std::chrono::seconds(5)});

    // The script's steps, in order: default routes by metric, an adapter that is up and connected, its first
    // IPv4 address unless link-local, one line at most.
    const QString script = call.arguments[2];
    qsizetype at = 0;
    for (const char* step : {"Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue",
                             "Sort-Object RouteMetric", "Get-NetAdapter -InterfaceIndex $route.InterfaceIndex",
                             "$adapter.Status -eq 'Up'", "$adapter.MediaConnectionState -eq 'Connected'",
                             "Get-NetIPAddress -InterfaceIndex $route.InterfaceIndex -AddressFamily IPv4",
                             "Select-Object -First 1", "-notmatch '^169\\.254'", "Write-Output $ip; break"}) {
        const qsizetype found = script.indexOf(QLatin1String(step), at);
        EXPECT_GE(found, at) << step;
        at = std::max(at, found);
    }
}

TEST_F(WindowsNetworkQueriesTest, TheMacScriptFiltersPhysicalUpAdaptersByTheAddress) {
    answer(0, "0A-1B-2C-3D-4E-5F\r\n");
    EXPECT_EQ(runTask(queries.adapterMacAddress("192.168.1.20")), "0A-1B-2C-3D-4E-5F\r\n");
    EXPECT_EQ(runTask(queries.adapterMacAddress(std::nullopt)), QString());  // exit 0 and no output
    ASSERT_EQ(runner.calls().size(), 2u);
    const QString withAddress = runner.calls()[0].arguments[2];
    const QString withoutAddress = runner.calls()[1].arguments[2];
    EXPECT_EQ(runner.calls()[0].arguments.mid(0, 2), QStringList({"-NoProfile", "-Command"}));
    for (const QString& script : {withAddress, withoutAddress}) {
        EXPECT_TRUE(
            script.startsWith("$adapters = Get-NetAdapter -Physical -ErrorAction SilentlyContinue | "
                              "Where-Object { $_.Status -eq 'Up' -and $_.Virtual -eq $false }"));
        EXPECT_TRUE(script.contains("Get-NetIPAddress -InterfaceIndex $adapter.ifIndex -AddressFamily IPv4"));
        EXPECT_TRUE(script.contains("Write-Output $adapter.MacAddress; exit 0"));
    }
    EXPECT_TRUE(withAddress.contains("if ($ip -eq '192.168.1.20')"));
    EXPECT_TRUE(withoutAddress.contains("if ($ip -notmatch '^169\\.254')"));
}

TEST_F(WindowsNetworkQueriesTest, FailedScriptsAnswerNothingAndUnrunnableOnesThrow) {
    answer(1, "192.168.1.20");
    EXPECT_EQ(runTask(queries.defaultRouteAddress()), std::nullopt);
    ProcessResult crashed;
    crashed.crashed = true;
    crashed.standardOutput = "0A-1B-2C-3D-4E-5F";
    runner.queueResult("powershell", crashed);
    EXPECT_EQ(runTask(queries.adapterMacAddress("192.168.1.20")), std::nullopt);

    runner.failToStart("powershell");
    EXPECT_THROW(runTask(queries.defaultRouteAddress()), sopora::platform::ProcessError);
    EXPECT_THROW(runTask(queries.adapterMacAddress("192.168.1.20")), sopora::platform::ProcessError);
}

TEST_F(WindowsNetworkQueriesTest, OnlyAPlainIpv4AddressIsEverPutIntoTheScript) {
    for (const char* address : {"192.168.1.20'; Remove-Item C:\\ -Recurse; '", "fe80::1", "192.168.001.020",
                                "not an address", " 192.168.1.20", ""}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(runTask(queries.adapterMacAddress(QString::fromLatin1(address))), std::nullopt);
    }
    EXPECT_TRUE(runner.calls().empty());
}

namespace {

// A /proc and /sys tree in a temporary folder.
class LinuxNetworkQueriesTest : public ::testing::Test {
protected:
    void write(const QString& relative, const QByteArray& content) {
        const QString path = root.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // An interface under /sys/class/net; physical ones have a device entry.
    void addInterface(const QString& name, const char* state, const char* mac, bool physical) {
        write("sys/class/net/" + name + "/operstate", QByteArray(state) + "\n");
        write("sys/class/net/" + name + "/address", QByteArray(mac) + "\n");
        if (physical) {
            QDir().mkpath(root.filePath("sys/class/net/" + name + "/device"));
        }
    }
    void routes(const QByteArray& lines) {
        write("proc/net/route",
              "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" + lines);
    }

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
    routes(
        "docker0\t0011AC00\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"   // not a default route
        "enp3s0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"  // down
        "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "docker0\t00000000\t010011AC\t0002\t0\t0\t50\t00000000\t0\t0\t0\n");  // not flagged up
    EXPECT_EQ(runTask(queries.defaultRouteAddress()), "192.168.1.20");

    addInterface("enp3s0", "up", "11:22:33:44:55:66", true);
    EXPECT_EQ(runTask(queries.defaultRouteAddress()), "10.0.0.5");

    routes("wlp2s0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n");
    EXPECT_EQ(runTask(queries.defaultRouteAddress()), std::nullopt);
}

TEST_F(LinuxNetworkQueriesTest, AnUnreadableRouteTableThrows) {
    EXPECT_THROW(runTask(queries.defaultRouteAddress()), std::runtime_error);
}

TEST_F(LinuxNetworkQueriesTest, TheMacComesFromTheUpPhysicalInterfaceHoldingTheAddress) {
    interfaces.entries = {iface("br0", {"192.168.1.20"}), iface("eth1", {"192.168.1.20"}),
                          iface("eth0", {"192.168.1.20", "10.0.0.5"})};
    addInterface("br0", "up", "aa:aa:aa:aa:aa:aa", false);
    addInterface("eth1", "down", "bb:bb:bb:bb:bb:bb", true);
    addInterface("eth0", "up", "0a:1b:2c:3d:4e:5f", true);
    EXPECT_EQ(runTask(queries.adapterMacAddress("192.168.1.20")), "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(runTask(queries.adapterMacAddress(std::nullopt)), "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(runTask(queries.adapterMacAddress("10.9.9.9")), std::nullopt);
}

TEST(NetworkInterfacesTest, LoopbackAndLinkLocalAddressesAndEmptiedInterfacesAreLeftOut) {
    const std::vector<NetworkInterfaceEntry> listed = sopora::platform::withoutLoopbackAndLinkLocal({
        iface("lo", {"127.0.0.1", "::1"}),
        iface("Ethernet", {"169.254.3.4", "fe80::1", "febf::2", "192.168.1.20", "fec0::3", "169.255.0.1"}),
        iface("Bluetooth", {"169.254.9.9"}),
    });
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
                listedIpv4.insert(entry.systemName + ' ' + address.text);
            }
        }
    }
#ifdef Q_OS_LINUX
    // Against the kernel's own list: every host has the loopback address, which is left out, and every other IPv4
    // address it holds is listed, so the check above did look at what the host has.
    QSet<QString> expected;
    bool sawLoopback = false;
    for (const auto& [interface, address] : sopora::testing::hostIpv4Addresses()) {
        sawLoopback = sawLoopback || address == "127.0.0.1";
        if (!address.startsWith("127.") && !address.startsWith("169.254.")) {
            expected.insert(interface + ' ' + address);
        }
    }
    EXPECT_TRUE(sawLoopback);
    EXPECT_EQ(listedIpv4, expected);
#endif
}
