/*
 * Drives WakeCheckService with a fake wake system and network records that the tests emit
 * themselves. A record leads to a check, the check reads the fake's facts, and a report is
 * published only if it differs from the last one. Each read leaves its address and MAC in
 * system.hints, so the length of that list is the number of checks run. Further tests cover
 * overlapping requests, fixes with their undo, and disposal during a check. The last test needs no
 * service and looks only at the wording of the verdict line.
 */
#include "services/wake_check_service.hpp"

#include "fake_wake_system.hpp"
#include "keystal/services/logger_service.hpp"
#include "services/network_info_service.hpp"
#include "services/vpn_service.hpp"
#include "test_environment.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

using keystal::testing::LogRecorder;
using keystal::testing::runTask;
using keystal::testing::waitUntil;
using sopora::NetworkInfo;
using sopora::WakeCheckService;
namespace wake = sopora::wake;

namespace {

class WakeCheckServiceTest : public ::testing::Test {
protected:
    WakeCheckServiceTest() {
        // These are the facts every read returns until a test changes them. They match the address
        // and MAC of the first record published below.
        system.facts.adapterFound = true;
        system.facts.interfaceName = "eth0";
        system.facts.mac = "3C:52:82:5A:1F:07";
        system.facts.ipv4 = "192.168.1.20";
    }

    // Emits the record as the network monitor would, then waits until the service is idle, so that
    // callers can count hints straight away. A record that starts no check passes the wait at
    // once.
    void publish(const NetworkInfo& info) {
        emit network.networkInfoStream(info);
        ASSERT_TRUE(waitUntil([this] { return !service.isChecking(); }));
    }

    QStringList linesStartingWith(const QString& prefix) const {
        QStringList lines;
        for (const auto& record : recorder.startingWith(prefix)) {
            lines << record.message;
        }
        return lines;
    }

    // Order matters here: vpn needs the logger, network needs both, and service needs logger and
    // network. The service comes last, so it is destroyed first, while the network and the fake
    // system it works with still exist.
    keystal::LoggerService logger;
    LogRecorder recorder{logger};
    sopora::VpnService vpn{logger};
    sopora::NetworkInfoService network{logger, vpn};
    sopora::testing::FakeWakeSystem system;
    WakeCheckService service{logger, network};
};

NetworkInfo record(const char* ip, const char* mac, sopora::VpnInfo vpn = sopora::VpnInfo::none()) {
    return NetworkInfo{QString::fromLatin1(ip), QString::fromLatin1(mac), std::move(vpn)};
}

}  // namespace

TEST_F(WakeCheckServiceTest, ChecksAtInitThenOnlyWhenTheAddressOrTheAdapterChanges) {
    // The spy has to be connected before init, or the report published by the first check would
    // not be counted.
    QSignalSpy reports(&service, &WakeCheckService::reportChanged);
    runTask(service.init());
    ASSERT_EQ(system.hints.size(), 1u);
    ASSERT_TRUE(service.report().has_value());
    EXPECT_EQ(service.report()->facts, system.facts);
    EXPECT_EQ(reports.count(), 1);
    EXPECT_EQ(linesStartingWith("✅ WakeCheckService initialized").size(), 1);

    // The first record leads to a check even though it repeats the address and MAC already in the
    // facts: init had no record to compare with. From here on the last record is the yardstick.
    publish(record("192.168.1.20", "3C:52:82:5A:1F:07"));
    ASSERT_EQ(system.hints.size(), 2u);
    EXPECT_EQ(system.hints[1].ipv4, "192.168.1.20");
    EXPECT_EQ(system.hints[1].mac, "3C:52:82:5A:1F:07");

    // The monitor publishes a VPN change too: the same address and adapter need no new check.
    publish(
        record("192.168.1.20", "3C:52:82:5A:1F:07",
               sopora::VpnInfo{true, QStringLiteral("wg0"), QStringLiteral("WireGuard"), QStringLiteral("10.0.0.1")}));
    EXPECT_EQ(system.hints.size(), 2u);

    // Address and MAC are changed one at a time, here and in the next record, to show that either
    // alone is enough for a new check.
    publish(record("192.168.1.21", "3C:52:82:5A:1F:07"));
    ASSERT_EQ(system.hints.size(), 3u);
    EXPECT_EQ(system.hints[2].ipv4, "192.168.1.21");

    publish(record("192.168.1.21", "3C:52:82:5A:1F:08"));
    ASSERT_EQ(system.hints.size(), 4u);
    EXPECT_EQ(system.hints[3].mac, "3C:52:82:5A:1F:08");

    // The same facts every time: one report published, and its verdict logged once.
    EXPECT_EQ(reports.count(), 1);
    EXPECT_EQ(linesStartingWith("🔌 Wake from phone: ").size(), 1);
}

TEST_F(WakeCheckServiceTest, RequestsWhileACheckRunsShareOneMoreCheck) {
    // While holdReads is set, a read waits at the gate. The first check therefore stays in flight
    // while the other two are requested, and only its own hint has been recorded.
    system.holdReads = true;
    auto first = service.check();
    auto second = service.check();
    auto third = service.check();
    EXPECT_TRUE(service.isChecking());
    ASSERT_EQ(system.hints.size(), 1u);

    // The hold is lifted before the gate opens, so the follow-up check that answers the second and
    // third request does not stop at the gate as well.
    system.holdReads = false;
    system.gate.open();
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(third));
    // The second and third asked while the first ran: one more check answers both.
    EXPECT_EQ(system.hints.size(), 2u);
    EXPECT_FALSE(service.isChecking());
}

TEST_F(WakeCheckServiceTest, AFixOrItsUndoLogsWhatChangedOrWhyNotAndChecksAgain) {
    struct Case {
        const char* name;
        bool undo;
        sopora::platform::WakeFixResult result;
        const char* line;
        keystal::LogLevel level;
    };
    const Case cases[] = {
        {"done",
         false,
         {.done = true, .changed = "NetworkManager connection \"Wired 1\": wake-on-lan magic"},
         "🔧 NetworkManager connection \"Wired 1\": wake-on-lan magic",
         keystal::LogLevel::success},
        {"refused",
         false,
         {.done = false, .error = "NetworkManager refused the change: Not authorized"},
         "⚠️ Could not enable wake on magic packet: NetworkManager refused the change: Not authorized",
         keystal::LogLevel::warning},
        {"undone",
         true,
         {.done = true, .changed = "NetworkManager connection \"Wired 1\": wake-on-lan default"},
         "🔧 NetworkManager connection \"Wired 1\": wake-on-lan default",
         keystal::LogLevel::success},
    };
    // A fix needs the facts of a report, so one check has to finish before the cases run.
    runTask(service.init());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system.fixResult = c.result;
        // With hints, fixes and log emptied for each case, the counts below start at zero and the
        // first record is the one the fix wrote.
        system.hints.clear();
        system.fixes.clear();
        recorder.clear();

        const bool done = runTask(c.undo ? service.undoFix(wake::FixId::enableMagicPacket)
                                         : service.applyFix(wake::FixId::enableMagicPacket));

        EXPECT_EQ(done, c.result.done);
        ASSERT_EQ(system.fixes.size(), 1u);
        EXPECT_EQ(system.fixes[0].undo, c.undo);
        // The fix acts on the adapter of the last report.
        EXPECT_EQ(system.fixes[0].facts, system.facts);
        ASSERT_FALSE(recorder.records().empty());
        // The outcome of the fix is logged ahead of anything the check after it may log, hence
        // front().
        EXPECT_EQ(recorder.records().front().message, QString::fromUtf8(c.line));
        EXPECT_EQ(recorder.records().front().level, c.level);
        EXPECT_EQ(recorder.records().front().tag, WakeCheckService::kTag);
        // One read follows in each case, the refused one included, so the report shows the
        // system's real state whatever the fix returned.
        EXPECT_EQ(system.hints.size(), 1u) << "no check after the fix";
    }
}

TEST_F(WakeCheckServiceTest, AfterDisposeACheckInFlightPublishesNothingAndRecordsAreIgnored) {
    QSignalSpy reports(&service, &WakeCheckService::reportChanged);
    runTask(service.init());
    // The facts now differ from the published report. Without this change a check that wrongly
    // published after dispose would go unnoticed, since equal facts are not published again.
    system.facts.interfaceName = "eth1";
    system.holdReads = true;
    auto inFlight = service.check();
    service.dispose();
    system.holdReads = false;
    system.gate.open();
    // The held check still has to run to its end after dispose; only its result is dropped.
    runTask(std::move(inFlight));
    EXPECT_EQ(service.report()->facts.interfaceName, "eth0");
    EXPECT_EQ(reports.count(), 1);

    emit network.networkInfoStream(record("10.0.0.2", "3C:52:82:5A:1F:09"));
    EXPECT_FALSE(service.isChecking());
    // The two hints come from init and from the check in flight. The record emitted after dispose
    // added none.
    EXPECT_EQ(system.hints.size(), 2u);
}

TEST(WakeCheckVerdictLineTest, ReadyNamesTheAdapter) {
    wake::Report report;
    report.fromSleep = wake::Verdict::ready;
    report.fromShutdown = wake::Verdict::ready;
    report.facts.interfaceName = "enp3s0";
    EXPECT_EQ(WakeCheckService::verdictLine(report), "🔌 Wake from phone: ready on enp3s0");
    // Ready from sleep alone is not ready: the log line asks for both verdicts.
    report.fromShutdown = wake::Verdict::notReady;
    EXPECT_TRUE(WakeCheckService::verdictLine(report).startsWith("🔌 Wake from phone: not ready"));
}
