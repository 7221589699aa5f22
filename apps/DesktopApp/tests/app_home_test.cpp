// The start-up notices of the home view: raised once the first frame is on screen, stacked in the order they come
// due (a failed translation at once, the migration notice once its flag is stored, the update notice when the
// check answers), and the migration notice only once for a user's preferences.

#include "presentation/app/app_home.hpp"

#include "async_gate.hpp"
#include "core/app_mode_service.hpp"
#include "desktop_test_support.hpp"
#include "fake_network.hpp"
#include "fake_tray_icon.hpp"
#include "header_service_set.hpp"
#include "keystal/services/logger_service.hpp"
#include "loopback_http_server.hpp"
#include "presentation/app/desktop_app.hpp"
#include "presentation/tray/tray_service.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"
#include "scripted_blocs.hpp"
#include "server_collaborators.hpp"
#include "services/command_service.hpp"
#include "services/network_info_service.hpp"
#include "services/server_process_service.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"
#include "services/update_service.hpp"
#include "services/vpn_service.hpp"
#include "test_environment.hpp"
#include "ui_fixture.hpp"

#include <QCoro/QCoroTimer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace sopora {
namespace {

using keystal::testing::waitUntil;

class AppHomeTest : public testing::RegistryTest {
protected:
    // A window over the home view, as one start of the application over the shared preference store.
    void start(SettingsService& settingsService) {
        const WindowServices services{.tray = tray,
                                      .network = network,
                                      .server = server,
                                      .localization = nullptr,
                                      .exitApp = [](int) {},
                                      .settings = &settingsService,
                                      .translationLoadError = [this] { return translationError; },
                                      .checkForUpdate = updateCheck};
        window = std::make_unique<QWidget>();
        window->setFixedSize(935, 515);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new DesktopApp(bloc, settings, standIns.services(), &services, false));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The dialogs on screen, bottom first.
    QStringList dialogs() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList names;
        for (auto* dialog : window->findChildren<DesktopDialog*>()) {
            names.append(dialog->objectName());
        }
        return names;
    }

    testing::ScopedLanguage english{QStringLiteral("en")};
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
    keystal::testing::TempPreferenceStore prefs;
    testing::FakeNetworkInterfaces interfaces;
    testing::FakeNetworkQueries queries;
    AppModeService appMode{logger};
    CommandService commands{logger};
    sopora::testing::ServerCollaborators collaborators{logger, commands};
    ServerProcessService supervisor{logger, QString(), QString(), collaborators.processTable};
    TcpServerService server{
        logger, appMode, supervisor, collaborators.security, collaborators.powerGate, collaborators.standalone()};
    VpnService vpn{logger};
    NetworkInfoService network{logger, vpn};
    testing::FakeTrayIcon trayIcon;
    TrayService tray{logger};
    ScriptedServerBloc bloc;
    ScriptedSettingsBloc settings{SettingsState{.themeMode = ThemeMode::light, .port = 8081, .isLoading = false}};
    testing::HeaderServiceSet standIns{logger};

    std::optional<QString> translationError;
    UpdateCheck updateCheck;
    std::unique_ptr<QWidget> window;
};

TEST_F(AppHomeTest, NoticesStackInTheOrderTheyComeDue) {
    translationError = QStringLiteral("de.json: unexpected end of file");
    testing::AsyncGate updateAnswered;
    updateCheck = [&updateAnswered]() -> QCoro::Task<std::optional<UpdateInfo>> {
        co_await updateAnswered.wait();
        co_return UpdateInfo{
            .latestVersion = QStringLiteral("9.0.0"), .currentVersion = QStringLiteral("2.2.0"), .hasUpdate = true};
    };
    SettingsService settingsService{logger, *prefs, appMode, collaborators.security};
    start(settingsService);

    ASSERT_TRUE(waitUntil([&] { return dialogs().size() == 2; }));
    EXPECT_EQ(dialogs(), (QStringList{"translationErrorDialog", "migrationDialog"}));
    updateAnswered.open();
    ASSERT_TRUE(waitUntil([&] { return dialogs().size() == 3; }));
    EXPECT_EQ(dialogs().last(), QStringLiteral("updateDialog"));

    // Closing the top one reveals the next.
    for (const QString& next : {QStringLiteral("migrationDialog"), QStringLiteral("translationErrorDialog")}) {
        auto* top = window->findChildren<DesktopDialog*>().last();
        QTest::mouseClick(top->secondaryButton() != nullptr ? top->secondaryButton() : top->primaryButton(),
                          Qt::LeftButton);
        EXPECT_EQ(dialogs().last(), next);
    }
}

TEST_F(AppHomeTest, MigrationNoticeShowsOnceAcrossTwoStarts) {
    for (const bool firstStart : {true, false}) {
        SCOPED_TRACE(firstStart ? "first start" : "second start");
        SettingsService settingsService{logger, *prefs, appMode, collaborators.security};
        int updateChecks = 0;
        updateCheck = [&updateChecks]() -> QCoro::Task<std::optional<UpdateInfo>> {
            ++updateChecks;
            co_return std::nullopt;
        };
        start(settingsService);
        if (firstStart) {
            ASSERT_TRUE(waitUntil([&] { return dialogs() == QStringList{"migrationDialog"}; }));
            // Already stored while the notice is still open.
            EXPECT_TRUE(SettingsService(logger, *prefs, appMode, collaborators.security).migrationPopupShown());
        } else {
            // The update check starts with the notice's; once it was asked, the notice was decided too.
            ASSERT_TRUE(waitUntil([&] { return updateChecks > 0; }));
            EXPECT_TRUE(dialogs().isEmpty());
        }
        window.reset();
    }
}

TEST_F(AppHomeTest, NoUpdateNoticeWithoutANewerVersion) {
    SettingsService settingsService{logger, *prefs, appMode, collaborators.security};
    keystal::testing::runTask(settingsService.setMigrationPopupShown());
    for (const std::optional<UpdateInfo>& answer :
         {std::optional<UpdateInfo>(), std::optional<UpdateInfo>(UpdateInfo{.latestVersion = QStringLiteral("2.2.0"),
                                       .currentVersion = QStringLiteral("2.2.0"),
                                       .hasUpdate = false})}) {
        SCOPED_TRACE(answer ? "up to date" : "no answer");
        int asked = 0;
        bool answered = false;
        updateCheck = [&asked, &answered, answer]() -> QCoro::Task<std::optional<UpdateInfo>> {
            ++asked;
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));  // answered on a later turn, as a site would
            answered = true;
            co_return answer;
        };
        start(settingsService);
        // The witness: the answer was handed over. The window decides on it before control comes back here, since
        // the check's caller resumes in the same turn; a notice it decided on would already be up.
        ASSERT_TRUE(waitUntil([&] { return answered; }));
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(dialogs().isEmpty());
        window.reset();
    }
}

TEST_F(AppHomeTest, ANewerVersionOnTheSiteIsAnnouncedAtStart) {
    // The real update service against a version file served on loopback.
    testing::LoopbackHttpServer site;
    site.setReply({.status = 200, .body = "2.3.0\n"});
    UpdateService updates(logger, QStringLiteral("2.2.0"), site.url(QStringLiteral("/latest_version.txt")));
    updateCheck = [&updates] { return updates.checkForUpdates(); };
    SettingsService settingsService{logger, *prefs, appMode, collaborators.security};
    keystal::testing::runTask(settingsService.setMigrationPopupShown());

    start(settingsService);
    ASSERT_TRUE(waitUntil([&] { return dialogs() == QStringList{"updateDialog"}; }));
    EXPECT_EQ(site.requests(), 1);
}

}  // namespace
}  // namespace sopora
