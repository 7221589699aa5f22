// The server state holder over a real embedded server on loopback (ephemeral ports), the network monitor over a
// fake interface list and scripted queries, and start at log-on through a recording backend.

#include "bloc/server/server_bloc.hpp"

#include "core/app_mode_service.hpp"
#include "core/error/error_handler.hpp"
#include "counting_auto_start_backend.hpp"
#include "desktop_test_support.hpp"
#include "fake_network.hpp"
#include "keystal/services/logger_service.hpp"
#include "server_collaborators.hpp"
#include "services/auto_start_service.hpp"
#include "services/command_service.hpp"
#include "services/network_info_service.hpp"
#include "services/server_process_service.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"
#include "services/vpn_service.hpp"
#include "test_environment.hpp"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using keystal::testing::LogRecorder;
using keystal::testing::runTask;
using keystal::testing::waitUntil;
using sopora::LogEntry;
using sopora::LogEntryPtr;
using sopora::ServerBloc;
using sopora::ServerStatus;
using sopora::VpnInfo;
using sopora::testing::CountingAutoStartBackend;
using sopora::testing::freeTcpPort;
using sopora::testing::iface;

namespace {

// Builds the state holder over real services and a real server, with fakes for the network and the
// log-on entry. Members are built top to bottom and destroyed in reverse; `bloc` comes last
// because it refers to services declared above it.
class ServerBlocTest : public sopora::testing::RegistryTest {
protected:
    void SetUp() override {
        // The error handler is one instance for the whole process. It gets a logger of its own, so
        // errors() holds what was reported there and not the services' ordinary lines.
        sopora::ErrorHandler::instance().setLogger(&errorLogger);
        interfaces.entries = {iface("Ethernet", {"192.168.1.20"})};
        // The MAC is looked up by the interface's address, so the two entries belong together. The
        // answer comes in lower case with dashes and is shown as 0A:1B:2C:3D:4E:5F.
        queries.macAnswers["192.168.1.20"] = "0a-1b-2c-3d-4e-5f";
    }

    void TearDown() override {
        // close() is a task and cannot be awaited from a destructor, so it runs here, while the
        // services are still alive. After a test that closed the holder itself this is a second
        // close, which does nothing.
        if (bloc) {
            runTask(bloc->close());
        }
        sopora::testing::RegistryTest::TearDown();
    }

    // Port 0 lets the embedded server pick a free port.
    ServerBloc& makeBloc(int port = 0, bool startMinimized = false) {
        bloc = std::make_unique<ServerBloc>(autoStart, port, network, settings, server, startMinimized, logger);
        return *bloc;
    }

    // Reads the holder's state, not the server's, so a success also shows that the status
    // travelled from one to the other.
    bool waitForStatus(ServerStatus status) {
        return waitUntil([&] { return bloc->state().status == status; });
    }

    QStringList messages() const {
        QStringList list;
        for (const LogEntryPtr& entry : bloc->state().logs) {
            list << entry->message();
        }
        return list;
    }

    QStringList errors() const { return errorRecorder.messages(); }

    keystal::LoggerService logger;
    LogRecorder recorder{logger};  // keeps the services' lines off the console
    keystal::LoggerService errorLogger;
    LogRecorder errorRecorder{errorLogger};
    keystal::testing::TempPreferenceStore prefs;
    sopora::AppModeService appMode{logger};
    sopora::CommandService commands{logger};
    sopora::testing::ServerCollaborators collaborators{logger, commands};
    sopora::ServerProcessService supervisor{logger, QString(), QString(), collaborators.processTable};
    sopora::TcpServerService server{
        logger, appMode, supervisor, collaborators.security, collaborators.powerGate, collaborators.standalone()};
    sopora::SettingsService settings{logger, *prefs, appMode, collaborators.security};
    sopora::testing::FakeNetworkInterfaces interfaces;
    sopora::testing::FakeNetworkQueries queries;
    sopora::VpnService vpn{logger};
    sopora::NetworkInfoService network{logger, vpn};
    // The service works on this same backend object, so it must be declared before autoStart and
    // outlive it.
    std::unique_ptr<CountingAutoStartBackend> backend = std::make_unique<CountingAutoStartBackend>();
    sopora::AutoStartService autoStart{logger, appMode, *prefs, *backend};
    std::unique_ptr<ServerBloc> bloc;
};

}  // namespace

TEST_F(ServerBlocTest, StartsFromTheServersStatusAndThePortThenShowsTheFirstMeasurementAndMonitors) {
    makeBloc(9000);
    const sopora::ServerState& initial = bloc->state();
    EXPECT_EQ(initial.status, ServerStatus::stopped);
    EXPECT_EQ(initial.port, 9000);
    EXPECT_TRUE(initial.isLogsDrawerOpen);
    EXPECT_EQ(initial.vpnInfo, VpnInfo::none());

    // The fake queries answer at once, so the first measurement is already in.
    EXPECT_EQ(bloc->state().ipAddress, "192.168.1.20");
    EXPECT_EQ(bloc->state().macAddress, "0A:1B:2C:3D:4E:5F");
    EXPECT_TRUE(network.isMonitoring());
}

TEST_F(ServerBlocTest, AMinimizedStartLeavesTheMonitorToTheWindow) {
    makeBloc(0, true);
    EXPECT_FALSE(network.isMonitoring());
    // The first measurement is made either way; the flag decides about the monitor.
    EXPECT_EQ(bloc->state().ipAddress, "192.168.1.20");
}

TEST_F(ServerBlocTest, AFailedFirstMeasurementReachesErrorHandlerAndLeavesTheAddressesEmpty) {
    class FailingNetwork : public sopora::NetworkInfoService {
    public:
        using NetworkInfoService::NetworkInfoService;
        // The co_return is never reached, but it makes the function a coroutine: the exception is
        // then stored in the task and comes out where the task is awaited, not at the call.
        QCoro::Task<sopora::NetworkInfo> getNetworkInfo() override {
            throw std::runtime_error("no network stack");
            co_return sopora::NetworkInfo{};
        }
    } failing(logger, vpn);
    // Built by hand because makeBloc() uses the fixture's network service.
    bloc = std::make_unique<ServerBloc>(autoStart, 0, failing, settings, server, true, logger);
    EXPECT_EQ(errors(), QStringList{"❌ Unhandled error: no network stack"});
    EXPECT_FALSE(bloc->state().ipAddress);
    // `failing` dies with this test body while `bloc` is a member of the fixture, so the holder is
    // closed and destroyed first; TearDown() then finds it null and skips its close.
    runTask(bloc->close());
    bloc.reset();
}

TEST_F(ServerBlocTest, StartAndStopDriveTheEmbeddedServerAndItsLinesAndStatusFlowIn) {
    makeBloc();
    bloc->add(sopora::OnStartServer{});
    ASSERT_TRUE(waitForStatus(ServerStatus::running));
    ASSERT_NE(server.listeningPort(), 0);
    // The first line names the port as asked for, 0, not the one that was picked. Later lines are
    // left out of the comparison.
    EXPECT_EQ(messages().mid(0, 2), QStringList({"Starting server on port 0...", "=== Sopora Server ==="}));
    // The first successful start turned start at log-on on.
    ASSERT_TRUE(waitUntil([this] { return autoStart.isEnabled(); }));
    EXPECT_EQ(backend->entries, 1);

    QTcpSocket phone;
    // Uses the port the server really listens on, since the requested 0 says nothing about it.
    phone.connectToHost(QHostAddress::LocalHost, server.listeningPort());
    ASSERT_TRUE(waitUntil([&] { return phone.state() == QAbstractSocket::ConnectedState; }));
    phone.write("SOPR:2.2.0:subscribe");
    ASSERT_TRUE(waitUntil([&] { return messages().filter("[+] Device connected: 127.0.0.1").size() == 1; }));

    // Auto-start is on now: a second start does not ask again.
    bloc->add(sopora::OnStopServer{});
    ASSERT_TRUE(waitForStatus(ServerStatus::stopped));
    bloc->add(sopora::OnStartServer{});
    ASSERT_TRUE(waitForStatus(ServerStatus::running));
    EXPECT_EQ(backend->entries, 1);
    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
}

TEST_F(ServerBlocTest, AFailedStartDoesNotTurnOnAutoStart) {
    QTcpServer occupant;
    // Port 0 makes the system choose a free port; holding it keeps the server from binding the
    // same one.
    ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
    makeBloc(occupant.serverPort());
    bloc->add(sopora::OnStartServer{});
    ASSERT_TRUE(waitForStatus(ServerStatus::error));
    EXPECT_FALSE(autoStart.isEnabled());
    EXPECT_EQ(backend->entries, 0);
    EXPECT_EQ(messages().filter("Failed to start server: ").size(), 1);
}

TEST_F(ServerBlocTest, AnErrorHoldsTheLineThatSaidWhyUntilTheStatusChanges) {
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
    makeBloc(occupant.serverPort());
    EXPECT_EQ(bloc->state().statusReason, std::nullopt);
    bloc->add(sopora::OnStartServer{});
    ASSERT_TRUE(waitForStatus(ServerStatus::error));
    ASSERT_TRUE(bloc->state().statusReason.has_value());
    EXPECT_TRUE(bloc->state().statusReason->startsWith("Failed to start server: "))
        << bloc->state().statusReason->toStdString();
    // The reason is the very text of the newest matching log line, so the status and the log tell
    // the same story.
    EXPECT_EQ(*bloc->state().statusReason, messages().filter("Failed to start server: ").constLast());

    // The port comes free; the automatic restart takes it and the reason goes.
    occupant.close();
    ASSERT_TRUE(waitForStatus(ServerStatus::running));
    EXPECT_EQ(bloc->state().statusReason, std::nullopt);
}

TEST_F(ServerBlocTest, SettingThePortWhileStoppedStoresItAndStartsNothing) {
    makeBloc(8081);
    const int port = freeTcpPort();
    bloc->add(sopora::OnSetPort{port});
    // The state shows the new port as soon as the event is handled; storing it and passing it to
    // the server may take longer, so both are waited for.
    EXPECT_EQ(bloc->state().port, port);
    ASSERT_TRUE(waitUntil([&] { return settings.port() == port; }));
    ASSERT_TRUE(waitUntil([&] { return server.port() == port; }));
    EXPECT_EQ(bloc->state().status, ServerStatus::stopped);
    // A listening port of 0 means the server is not listening.
    EXPECT_EQ(server.listeningPort(), 0);

    // The next start uses it.
    bloc->add(sopora::OnStartServer{});
    ASSERT_TRUE(waitForStatus(ServerStatus::running));
    EXPECT_EQ(server.listeningPort(), port);
}

TEST_F(ServerBlocTest, SettingThePortWhileRunningStopsPausesAndStartsOnTheNewPort) {
    makeBloc();
    bloc->add(sopora::OnStartServer{});
    ASSERT_TRUE(waitForStatus(ServerStatus::running));

    // Each status with the time it came, so that both the order and the pause can be checked
    // afterwards.
    std::vector<std::pair<ServerStatus, qint64>> statuses;
    QElapsedTimer clock;
    clock.start();
    // The connection ends with this test body: the fixture's teardown stops the server again, and its
    // statuses must not reach the vector above once it is gone.
    QObject recording;
    QObject::connect(&server, &sopora::TcpServerService::statusStream, &recording,
                     [&](ServerStatus status) { statuses.emplace_back(status, clock.elapsed()); });
    const int port = freeTcpPort();
    bloc->add(sopora::OnSetPort{port});
    ASSERT_TRUE(waitUntil([&] { return server.listeningPort() == port; }));
    EXPECT_EQ(bloc->state().status, ServerStatus::running);
    EXPECT_EQ(settings.port(), port);

    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[0].first, ServerStatus::stopping);
    EXPECT_EQ(statuses[1].first, ServerStatus::stopped);
    EXPECT_EQ(statuses[2].first, ServerStatus::starting);
    EXPECT_EQ(statuses[3].first, ServerStatus::running);
    // The pause lies between stopped (index 1) and starting (index 2). Just a lower bound is
    // checked, as a busy machine may add to it.
    EXPECT_GE(statuses[2].second - statuses[1].second, ServerBloc::kRestartPause.count());
}

TEST_F(ServerBlocTest, ARefusedPortIsShownButTheRunningServerKeepsItsPort) {
    makeBloc();
    bloc->add(sopora::OnStartServer{});
    ASSERT_TRUE(waitForStatus(ServerStatus::running));
    // Started with port 0, the server reports the picked port as its own from then on; the
    // comparisons below rely on that.
    const quint16 listening = server.listeningPort();

    bloc->add(sopora::OnSetPort{70000});
    // The holder publishes the number before it is refused, so the state shows 70000 while the
    // refusal arrives through the error handler.
    EXPECT_EQ(bloc->state().port, 70000);
    ASSERT_TRUE(waitUntil([this] { return !errors().isEmpty(); }));
    EXPECT_EQ(errors(), QStringList{"❌ Unhandled error: Port must be between 1 and 65535"});
    EXPECT_EQ(server.port(), listening);
    EXPECT_EQ(server.listeningPort(), listening);
    EXPECT_EQ(bloc->state().status, ServerStatus::running);
}

TEST_F(ServerBlocTest, TheLogKeepsTheNewestHundredLinesAndNeverChangesAPublishedList) {
    makeBloc();
    std::vector<LogEntryPtr> sent;
    for (int i = 1; i <= 100; ++i) {
        sent.push_back(LogEntry::create(QStringLiteral("line %1").arg(i)));
        // These events are handled within add(), which is why the state is read right after the
        // loop without a wait.
        bloc->add(sopora::OnLogReceived{sent.back()});
    }
    const std::vector<LogEntryPtr> hundred = bloc->state().logs;
    ASSERT_EQ(hundred.size(), 100u);

    sent.push_back(LogEntry::create(QStringLiteral("line 101")));
    bloc->add(sopora::OnLogReceived{sent.back()});
    const auto& logs = bloc->state().logs;
    ASSERT_EQ(logs.size(), 100u);
    EXPECT_EQ(logs.front(), sent[1]);
    EXPECT_EQ(logs.back(), sent[100]);
    EXPECT_EQ(hundred.front(), sent[0]);

    // The same text again is a new line: entries are compared by identity.
    QSignalSpy changes(bloc.get(), &sopora::BlocBase::stateChanged);
    bloc->add(sopora::OnLogReceived{LogEntry::create(QStringLiteral("line 101"))});
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(ServerBlocTest, ClearingTheLogEmptiesItAndAnEmptyLogStaysTheSameState) {
    makeBloc();
    QSignalSpy changes(bloc.get(), &sopora::BlocBase::stateChanged);
    bloc->add(sopora::OnClearLogs{});
    // Clearing an empty log gives an equal state, and an equal state is not published.
    EXPECT_EQ(changes.count(), 0);

    bloc->add(sopora::OnLogReceived{LogEntry::create(QStringLiteral("a line"))});
    bloc->add(sopora::OnClearLogs{});
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(bloc->state().logs.empty());
}

TEST_F(ServerBlocTest, NetworkEventsPublishOnceAndMissingValuesClearWhatWasShown) {
    // Started minimized so that the monitor does not publish records of its own and upset the
    // count.
    makeBloc(0, true);
    QSignalSpy changes(bloc.get(), &sopora::BlocBase::stateChanged);
    const VpnInfo vpnUp{true, "wg0", "VPN", "10.8.0.2"};
    bloc->add(sopora::OnNetworkInfoChanged{"10.0.0.5", "11:22:33:44:55:66", vpnUp});
    bloc->add(sopora::OnNetworkInfoChanged{"10.0.0.5", "11:22:33:44:55:66", vpnUp});
    // The second event carries equal values, so one change is published.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(bloc->state().vpnInfo, vpnUp);

    bloc->add(sopora::OnNetworkInfoChanged{"10.0.0.6", std::nullopt, VpnInfo::none()});
    EXPECT_EQ(bloc->state().ipAddress, "10.0.0.6");
    // An absent value in an event means there is none now, so it replaces the old address instead
    // of keeping it.
    EXPECT_FALSE(bloc->state().macAddress);

    bloc->add(sopora::OnNetworkInfoChanged{std::nullopt, std::nullopt, VpnInfo::none()});
    EXPECT_FALSE(bloc->state().ipAddress);
    // One for the repeated pair, one for the new address without a MAC, one for losing the address
    // too.
    EXPECT_EQ(changes.count(), 3);

    // Records the monitor publishes reach the state too.
    emit network.networkInfoStream(sopora::NetworkInfo{"192.168.1.44", std::nullopt, VpnInfo::none()});
    EXPECT_EQ(bloc->state().ipAddress, "192.168.1.44");
}

TEST_F(ServerBlocTest, TheLogsDrawerFlagToggles) {
    makeBloc();
    bloc->add(sopora::OnToggleLogsDrawer{});
    EXPECT_FALSE(bloc->state().isLogsDrawerOpen);
    bloc->add(sopora::OnToggleLogsDrawer{});
    EXPECT_TRUE(bloc->state().isLogsDrawerOpen);
}

TEST_F(ServerBlocTest, ClosingStopsTheServerAndTheMonitorAndEndsTheHolder) {
    makeBloc();
    bloc->add(sopora::OnStartServer{});
    ASSERT_TRUE(waitForStatus(ServerStatus::running));
    QSignalSpy monitorClosed(&network, &sopora::NetworkInfoService::networkInfoStreamClosed);

    runTask(bloc->close());
    // When close() finishes, the server is already down and the monitor's stream has closed once;
    // no further wait is needed.
    EXPECT_EQ(server.status(), ServerStatus::stopped);
    EXPECT_EQ(server.listeningPort(), 0);
    EXPECT_EQ(monitorClosed.count(), 1);
    EXPECT_FALSE(network.isMonitoring());
    // The subscriptions went first: the stop's statuses never reached the closed holder.
    EXPECT_EQ(bloc->state().status, ServerStatus::running);
    // Events after close are ignored: the drawer would be closed if this toggle had been handled.
    bloc->add(sopora::OnToggleLogsDrawer{});
    EXPECT_TRUE(bloc->state().isLogsDrawerOpen);
    runTask(bloc->close());  // a second close does nothing
}

TEST(ServerStateTest, CopyWithKeepsWhatIsNotGivenAndOnlyTheFlagsClearAnAddress) {
    const sopora::ServerState shown{.ipAddress = "10.0.0.5", .macAddress = "11:22:33:44:55:66", .port = 9000};
    EXPECT_EQ(shown.copyWith({}), shown);
    EXPECT_EQ(shown.copyWith({.ipAddress = "10.0.0.6"}).ipAddress, "10.0.0.6");
    // An absent field in the change means "keep", so clearing needs its own flag.
    EXPECT_EQ(shown.copyWith({.ipAddress = std::nullopt}).ipAddress, "10.0.0.5");

    const sopora::ServerState cleared = shown.copyWith({.ipAddress = "10.0.0.6", .clearIpAddress = true});
    EXPECT_FALSE(cleared.ipAddress);
    EXPECT_EQ(cleared.macAddress, "11:22:33:44:55:66");
    EXPECT_FALSE(shown.copyWith({.macAddress = "AA:BB:CC:DD:EE:FF", .clearMacAddress = true}).macAddress);
    EXPECT_EQ(cleared.port, 9000);
}

TEST(ServerStateTest, LogLinesAreEqualOnlyAsTheSameObject) {
    const LogEntryPtr line = LogEntry::create(QStringLiteral("same text"));
    // The state compares its log by pointer. The last check builds an entry with the same time and
    // text, and it still counts as different because it is another object.
    const sopora::ServerState a{.logs = {line}};
    EXPECT_EQ(a, (sopora::ServerState{.logs = {line}}));
    EXPECT_NE(a, (sopora::ServerState{.logs = {std::make_shared<const LogEntry>(line->timestamp(), line->message())}}));
}
