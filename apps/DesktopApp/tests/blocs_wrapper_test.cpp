/*
 * Checks that BlocsWrapper creates its settings and server holders on demand, hands out the same
 * ones afterwards, and shuts everything down when it goes. The fixture fills the service registry
 * with services built on its own members, and the wrapper picks them up from there. The tests
 * fetch the same service instances through get() to see what the wrapper did to them, such as
 * starting the network monitor or stopping the server. The registry therefore has to be filled
 * before a wrapper is used.
 */
#include "presentation/blocs_wrapper.hpp"

#include "bloc/server/server_bloc.hpp"
#include "bloc/settings/settings_bloc.hpp"
#include "core/app_mode_service.hpp"
#include "desktop_test_support.hpp"
#include "fake_network.hpp"
#include "keystal/di/service_registry.hpp"
#include "keystal/services/logger_service.hpp"
#include "platform/auto_start_backend.hpp"
#include "server_collaborators.hpp"
#include "services/auto_start_service.hpp"
#include "services/command_service.hpp"
#include "services/network_info_service.hpp"
#include "services/server_process_service.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"
#include "services/theme_service.hpp"
#include "services/vpn_service.hpp"
#include "test_environment.hpp"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using keystal::ServiceRegistry;
using keystal::testing::waitUntil;
using sopora::BlocsWrapper;
using sopora::ServerStatus;

namespace {

// The registry holds the services the wrapper looks up; their own dependencies live in the fixture.
class BlocsWrapperTest : public sopora::testing::RegistryTest {
protected:
    void SetUp() override {
        auto& registry = ServiceRegistry::instance();
        // Not owned: the fixture's logger, as keystal registers the application's.
        registry.registerInstance(std::shared_ptr<keystal::LoggerService>(std::shared_ptr<void>(), &logger));
        registry.registerInstance(std::make_shared<sopora::ThemeService>(logger, *prefs));
        registry.registerInstance(std::make_shared<sopora::NetworkInfoService>(logger, vpn));
        registry.registerInstance(
            std::make_shared<sopora::AutoStartService>(logger, appMode, *prefs, collaborators.autoStartBackend));
        registry.registerInstance(std::make_shared<sopora::TcpServerService>(
            logger, appMode, supervisor, collaborators.security, collaborators.powerGate, collaborators.standalone()));
        registry.registerInstance(
            std::make_shared<sopora::SettingsService>(logger, *prefs, appMode, collaborators.security));
    }

    template <typename T>
    T& get() {
        // Returns a reference to the registered instance, so a test observes the very object that
        // was registered in SetUp.
        return ServiceRegistry::instance().get<T>();
    }

    // Comes first because the members below are built from it; destruction runs in reverse, so it
    // also outlives them. The registry's shared_ptr to it has an empty owner and never deletes it.
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
    keystal::testing::TempPreferenceStore prefs;
    sopora::AppModeService appMode{logger};
    sopora::CommandService commands{logger};
    sopora::testing::ServerCollaborators collaborators{logger, commands};
    sopora::ServerProcessService supervisor{logger, QString(), QString(), collaborators.processTable};
    sopora::testing::FakeNetworkInterfaces interfaces;
    sopora::testing::FakeNetworkQueries queries;
    sopora::VpnService vpn{logger};
};

}  // namespace

TEST_F(BlocsWrapperTest, HoldersAreCreatedOnFirstUseFromTheStoredSettings) {
    // Both values are stored before any holder exists, and the state checked further down has to
    // show them.
    prefs->setInt("server_port", 9000);
    prefs->setString("theme_mode", "dark");
    auto* child = new QWidget;
    // Owned by its Qt parent. The lookup starts from this inner widget, so it has to climb past
    // the child to reach the wrapper.
    auto* grandChild = new QWidget(child);
    BlocsWrapper wrapper(child, false);
    EXPECT_EQ(BlocsWrapper::of(grandChild), &wrapper);
    EXPECT_EQ(BlocsWrapper::of(nullptr), nullptr);
    EXPECT_FALSE(wrapper.hasSettingsBloc());
    EXPECT_FALSE(wrapper.hasServerBloc());

    sopora::SettingsBloc& settings = wrapper.settingsBloc();
    EXPECT_EQ(settings.state(), (sopora::SettingsState{sopora::ThemeMode::dark, 9000, false}));
    // Comparing addresses shows that the second call returned the same holder and not merely one
    // in an equal state.
    EXPECT_EQ(&wrapper.settingsBloc(), &settings);
    // A view that never asks for the server holder never starts it (nor the network monitor).
    EXPECT_FALSE(wrapper.hasServerBloc());
    EXPECT_FALSE(get<sopora::NetworkInfoService>().isMonitoring());

    sopora::ServerBloc& server = wrapper.serverBloc();
    EXPECT_EQ(server.state().port, 9000);
    EXPECT_EQ(&wrapper.serverBloc(), &server);
    // Monitoring was still off after the settings holder was created, so asking for the server
    // holder is what turned it on.
    EXPECT_TRUE(get<sopora::NetworkInfoService>().isMonitoring());
}

TEST_F(BlocsWrapperTest, LeavingClosesTheHoldersTheServerAndTheMonitor) {
    prefs->setInt("server_port", 1);  // the holder's port; the test starts the server itself on a free one
    // These pointers outlive the wrapper's scope below, and a QPointer turns null once its object
    // is deleted, so they can be polled without dangling.
    QPointer<sopora::ServerBloc> server;
    QPointer<sopora::SettingsBloc> settings;
    auto& tcp = get<sopora::TcpServerService>();
    // The spy is attached before the wrapper exists, so the closing signal is counted whenever it
    // is sent.
    QSignalSpy monitorEnded(&get<sopora::NetworkInfoService>(), &sopora::NetworkInfoService::networkInfoStreamClosed);
    {
        BlocsWrapper wrapper(new QWidget, false);
        server = &wrapper.serverBloc();
        settings = &wrapper.settingsBloc();
        // Port 0 lets the system choose a free port. It is set once the holders exist, so the
        // stored port 1 is not the one listened on.
        tcp.setPort(0);
        ASSERT_TRUE(keystal::testing::runTask(tcp.startServer()));
    }
    // The holders may still be alive when the scope ends, so their deletion is waited for before
    // the monitor and the server are checked.
    ASSERT_TRUE(waitUntil([&] { return server.isNull() && settings.isNull(); }));
    EXPECT_EQ(monitorEnded.count(), 1);
    EXPECT_EQ(tcp.status(), ServerStatus::stopped);
}
