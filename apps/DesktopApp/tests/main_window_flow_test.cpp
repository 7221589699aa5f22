// The main page over the real server state holder and embedded server on loopback: start with the button, a
// phone's line arrives in the log, a port changed while running restarts the server on it.

#include "bloc/server/server_bloc.hpp"
#include "core/app_mode_service.hpp"
#include "core/error/error_handler.hpp"
#include "counting_auto_start_backend.hpp"
#include "desktop_test_support.hpp"
#include "header_service_set.hpp"
#include "keystal/services/logger_service.hpp"
#include "presentation/pages/server_control_page.hpp"
#include "presentation/widgets/logs/logs_drawer.hpp"
#include "presentation/widgets/server_action_button.hpp"
#include "scripted_blocs.hpp"
#include "server_collaborators.hpp"
#include "services/auto_start_service.hpp"
#include "services/command_service.hpp"
#include "services/network_info_service.hpp"
#include "services/server_process_service.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"
#include "services/vpn_service.hpp"
#include "test_environment.hpp"
#include "ui_fixture.hpp"

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace sopora {
namespace {

using keystal::testing::runTask;
using keystal::testing::waitUntil;

using testing::CountingAutoStartBackend;
using testing::freeTcpPort;

// Drives the page as a user would and reads the outcome from the server, the log model and the
// settings. The services are members built in declaration order, later ones taking references to
// earlier ones, so reordering them can hand out references to unbuilt objects. The bloc and the
// window are made in the test body, once a port is known. The page gets a scripted settings bloc,
// whose recorded events show what it asked for. Results arrive through the event loop, so the
// steps wait on conditions instead of checking at once.
class MainWindowFlowTest : public testing::RegistryTest {
protected:
    void TearDown() override {
        // The page was built on a reference to the bloc, so it goes first; the bloc then closes
        // while the services it uses still exist.
        window.reset();
        if (bloc) {
            runTask(bloc->close());
        }
        testing::RegistryTest::TearDown();
    }

    testing::ScopedLanguage english{QStringLiteral("en")};
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};  // keeps the services' lines off the console
    keystal::testing::TempPreferenceStore prefs;
    AppModeService appMode{logger};
    CommandService commands{logger};
    sopora::testing::ServerCollaborators collaborators{logger, commands};
    ServerProcessService supervisor{logger, QString(), QString(), collaborators.processTable};
    TcpServerService server{
        logger, appMode, supervisor, collaborators.security, collaborators.powerGate, collaborators.standalone()};
    SettingsService settingsService{logger, *prefs, appMode, collaborators.security};
    VpnService vpn{logger};
    NetworkInfoService network{logger, vpn};
    CountingAutoStartBackend autoStartBackend;
    AutoStartService autoStart{logger, appMode, *prefs, autoStartBackend};
    // 8081 is only what the page is told at first; the server listens on the port passed to
    // ServerBloc.
    ScriptedSettingsBloc settings{SettingsState{.themeMode = ThemeMode::light, .port = 8081, .isLoading = false}};
    testing::HeaderServiceSet standIns{logger};
    // Declared last, so both are destroyed before the services they refer to.
    std::unique_ptr<ServerBloc> bloc;
    std::unique_ptr<ServerControlPage> window;
};

TEST_F(MainWindowFlowTest, StartFromTheButtonSeeThePhoneInTheLogAndMoveToANewPort) {
    const int firstPort = freeTcpPort();
    bloc = std::make_unique<ServerBloc>(autoStart, firstPort, network, settingsService, server, true, logger);
    window = std::make_unique<ServerControlPage>(*bloc, settings, standIns.services());
    window->setFixedSize(935, 515);
    window->show();
    // A widget gets keyboard focus only in an active window, which the port field needs further
    // down.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    auto* button = window->findChild<ServerActionButton*>(QStringLiteral("serverActionButton"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return bloc->state().status == ServerStatus::running; }));
    EXPECT_EQ(button->labelKey(), QStringLiteral("server.stopServer"));
    EXPECT_EQ(server.listeningPort(), firstPort);

    QTcpSocket phone;
    phone.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(firstPort));
    ASSERT_TRUE(waitUntil([&] { return phone.state() == QAbstractSocket::ConnectedState; }));
    phone.write("SOPR:2.2.0:subscribe");
    QAbstractItemModel* log = window->findChild<LogsDrawer*>()->model();
    ASSERT_TRUE(waitUntil([&] {
        // The row count is checked first because an empty model has no row 0 to read.
        return log->rowCount() > 0 &&
               log->index(0, 0).data().toString().startsWith(QStringLiteral("[+] Device connected: 127.0.0.1"));
    }));

    // Picked while the server still holds firstPort, so a free port cannot be the same one. The
    // test leaves the phone's socket open across the restart.
    const int secondPort = freeTcpPort();
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("portField"));
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    // With the old number selected, the typed digits replace it instead of being added to it.
    field->selectAll();
    QTest::keyClicks(field, QString::number(secondPort));
    QTest::keyClick(field, Qt::Key_Return);
    // The status is already running before the change, so it proves nothing alone; the new
    // listening port shows that the restart took place.
    ASSERT_TRUE(waitUntil(
        [&] { return bloc->state().status == ServerStatus::running && server.listeningPort() == secondPort; }));
    EXPECT_EQ(settingsService.port(), secondPort);
    ASSERT_FALSE(settings.events().empty());
    // std::get throws if the last event is of another type, so this also checks that the port
    // change came last.
    EXPECT_EQ(std::get<OnChangePort>(settings.events().back()).port, secondPort);
}

}  // namespace
}  // namespace sopora
