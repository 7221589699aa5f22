// Renders the main window offscreen in its main states to PNG files for review: light and dark; stopped,
// starting, running with phones in the log, error; VPN on and off; the port suggestions open; another language;
// the settings popup in embedded and standalone mode (also scrolled to its security section) and the phone app
// popup; each dialog (the close dialog in both modes, the trusted phones, the MQTT link, a power action's countdown);
// the wake line not ready, its details (Linux with a fix, Windows with fast startup) and a fix's confirmation; a main
// page with one failed card; the fallback window. Usage: sopora_screenshots <output folder>; QT_QPA_PLATFORM, when set,
// picks the platform (offscreen otherwise).

#include "core/app_mode_service.hpp"
#include "core/detached.hpp"
#include "header_service_set.hpp"
#include "keystal/locales/locale.hpp"
#include "keystal/services/key_translator.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/services/safe_asset_loader.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/widgets/sop_text_button.hpp"
#include "keystal/wrappers/localization_wrapper.hpp"
#include "platform/host_system.hpp"
#include "presentation/app/desktop_app.hpp"
#include "presentation/error/fallback_app.hpp"
#include "presentation/pages/server_control_page.hpp"
#include "presentation/widgets/dialogs/close_app_dialog.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"
#include "presentation/widgets/dialogs/migration_dialog.hpp"
#include "presentation/widgets/dialogs/mqtt_link_dialog.hpp"
#include "presentation/widgets/dialogs/no_updates_dialog.hpp"
#include "presentation/widgets/dialogs/power_countdown_dialog.hpp"
#include "presentation/widgets/dialogs/translation_error_dialog.hpp"
#include "presentation/widgets/dialogs/trusted_phones_dialog.hpp"
#include "presentation/widgets/dialogs/update_dialog.hpp"
#include "presentation/widgets/dialogs/wake_details_dialog.hpp"
#include "presentation/widgets/header/app_header.hpp"
#include "presentation/widgets/sections/port_selector.hpp"
#include "scripted_blocs.hpp"
#include "scripted_wake_check.hpp"
#include "services/mqtt_link_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace sopora;

namespace {

void settle(int ms = 400) {
    // Lets layouts, style sheets and the 300 ms status transition finish before the picture is taken.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Without a running event loop, closed dialogs and popups would otherwise stay around until the end.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void useLanguage(keystal::KeyTranslator& translator, const QString& code) {
    keystal::SafeAssetLoader loader([](const QString& error) { QTextStream(stderr) << error << '\n'; });
    translator.setTexts(loader.load(QString::fromLatin1(keystal::LocalizationWrapper::kTranslationsPath),
                                    keystal::Locale::parse(code)));
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::installTranslator(&translator);
}

LogEntryPtr at(const QString& time, const QString& message) {
    return std::make_shared<const LogEntry>(
        QDateTime(QDate::currentDate(), QTime::fromString(time, QStringLiteral("HH:mm:ss"))), message);
}

ServerState baseState() {
    ServerState state;
    state.ipAddress = QStringLiteral("192.168.1.42");
    state.macAddress = QStringLiteral("3C:52:82:5A:1F:07");
    state.port = protocol::kDefaultPort;
    return state;
}

std::vector<LogEntryPtr> phoneLogs() {
    return {at(QStringLiteral("09:14:02"), QStringLiteral("🚀 Server started on port %1").arg(protocol::kDefaultPort)),
            at(QStringLiteral("09:14:10"), QStringLiteral("[+] Device connected: 192.168.1.77 (app 2.2.0)")),
            at(QStringLiteral("09:15:31"), QStringLiteral("[+] Device connected: 192.168.1.80 (app 2.1.4)")),
            at(QStringLiteral("09:21:47"), QStringLiteral("[-] Device disconnected: 192.168.1.80")),
            at(QStringLiteral("09:22:05"), QStringLiteral("[POWER] SLEEP requested by 192.168.1.77"))};
}

// A pretend installation in a temporary folder with the standalone marker and server beside the executable, so
// the settings popup can be shown as in standalone mode without touching the real one.
class StandaloneInstall : public platform::HostSystem {
public:
    StandaloneInstall() {
        for (const QString& name : {AppModeService::kMarkerFileName, conventions().serverExecutableName}) {
            QFile file(_dir.filePath(name));
            file.open(QIODevice::WriteOnly);
        }
    }
    const platform::PathConventions& conventions() const override { return platform::linuxConventions(); }
    QString executablePath() const override { return _dir.filePath(QStringLiteral("sopora_desktop")); }
    QString rawCommandLine() const override { return QStringLiteral("sopora_desktop"); }

private:
    QTemporaryDir _dir;
};
QString appVersionText() {
    return QString::fromLatin1(testing::HeaderServiceSet::kVersion);
}

}  // namespace

int main(int argc, char** argv) {
    // Offscreen unless told otherwise: the Windows build renders with the windows platform too.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(outDir);

    keystal::KeyTranslator translator;
    useLanguage(translator, QStringLiteral("en"));

    // The header's popups read the operation mode when they open; nothing here starts or changes anything: the
    // power actions only pretend, so the countdown shown here never ends in a real one.
    keystal::LoggerService logger;
    testing::HeaderServiceSet standIns(logger);
    AppModeService& appMode = standIns.appMode;
    // The security section and the trusted phones dialog with one trusted phone and two more seen since start.
    SecurityService& security = standIns.security;
    PowerGate& gate = standIns.powerGate;
    startDetached(security.trust(
        TrustedPhone{QStringLiteral("Pixel 8"), QStringLiteral("3C:52:82:5A:1F:07"), QStringLiteral("192.168.1.77")}));
    startDetached(security.setRequireTrusted(true));
    gate.setGracePeriodSeconds(30);
    security.notePhoneSeen(QStringLiteral("192.168.1.77"), QStringLiteral("3C:52:82:5A:1F:07"),
                           QStringLiteral("2.2.0"));
    security.notePhoneSeen(QStringLiteral("192.168.1.80"), QStringLiteral("A4:5E:60:C2:11:9B"),
                           QStringLiteral("2.1.4"));
    security.notePhoneSeen(QStringLiteral("192.168.1.91"));
    // The MQTT link set up but off: nothing connects, and the dialog shows the values.
    MqttLinkService& mqtt = standIns.mqttLink;
    const MqttSettings mqttSettings{.enabled = false,
                                    .host = QStringLiteral("homeassistant.local"),
                                    .port = MqttSettings::kTlsPort,
                                    .tls = true,
                                    .caFile = {},
                                    .user = QStringLiteral("sopora"),
                                    .deviceName = QStringLiteral("Desk PC"),
                                    .allowPlain = false};
    mqtt.apply(mqttSettings, std::nullopt);
    // The wake line as on a PC set up for it; the pictures of a PC that is not follow below.
    testing::ScriptedWakeCheck& wake = standIns.wake;
    wake.publish(testing::readyLinuxReport());

    ScriptedServerBloc server(baseState());
    ScriptedSettingsBloc settings(
        SettingsState{.themeMode = ThemeMode::light, .port = protocol::kDefaultPort, .isLoading = false});
    DesktopApp view(server, settings, standIns.services(), nullptr, false);
    view.setFixedSize(935, 515);
    view.show();
    settle();

    int failures = 0;
    auto shoot = [&](const QString& name) {
        settle();
        const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
        if (!view.grab().save(path)) {
            QTextStream(stderr) << "could not write " << path << '\n';
            ++failures;
        } else {
            QTextStream(stdout) << path << '\n';
        }
    };

    for (const auto mode : {ThemeMode::light, ThemeMode::dark}) {
        const QString theme = mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark");
        settings.setState(settings.state().copyWith({.themeMode = mode}));
        settle(500);  // past the cross-fade

        server.setState(baseState());
        shoot(theme + QStringLiteral("_stopped"));

        server.setState(baseState().copyWith({.status = ServerStatus::starting}));
        shoot(theme + QStringLiteral("_starting"));

        // The README's pictures: running with phones in the log and no VPN; then the same with a VPN.
        server.setState(baseState().copyWith({.status = ServerStatus::running, .logs = phoneLogs()}));
        shoot(theme + QStringLiteral("_running"));

        VpnInfo vpn{.isActive = true,
                    .interfaceName = QStringLiteral("wg0"),
                    .vpnType = QStringLiteral("WireGuard"),
                    .ipAddress = QStringLiteral("10.8.0.3")};
        server.setState(baseState().copyWith({.status = ServerStatus::running, .logs = phoneLogs(), .vpnInfo = vpn}));
        shoot(theme + QStringLiteral("_running_vpn"));

        server.setState(baseState().copyWith({.status = ServerStatus::error,
                                              .logs = phoneLogs(),
                                              .statusReason = QStringLiteral("Failed to start server: The bound "
                                                                             "address is already in use"),
                                              .clearIpAddress = true,
                                              .clearMacAddress = true}));
        shoot(theme + QStringLiteral("_error"));

        // The dialogs over the running page.
        server.setState(baseState().copyWith({.status = ServerStatus::running, .logs = phoneLogs()}));
        const UpdateInfo update{
            .latestVersion = QStringLiteral("2.3.0"), .currentVersion = appVersionText(), .hasUpdate = true};
        const std::pair<QString, std::function<DesktopDialog*()>> dialogs[] = {
            {QStringLiteral("dialog_close"), [] { return buildCloseAppDialog(false); }},
            {QStringLiteral("dialog_close_standalone"), [] { return buildCloseAppDialog(true); }},
            {QStringLiteral("dialog_update"), [&] { return buildUpdateDialog(update, {}); }},
            {QStringLiteral("dialog_no_updates"), [] { return buildNoUpdatesDialog(appVersionText()); }},
            {QStringLiteral("dialog_migration"), [] { return buildMigrationDialog(); }},
            {QStringLiteral("dialog_translation_error"),
             [] {
                 return buildTranslationErrorDialog(QStringLiteral("assets/translations/de.json: unexpected end of "
                                                                   "JSON at offset 1182"),
                                                    [] { return QStringLiteral("de"); });
             }},
        };
        for (const auto& [name, build] : dialogs) {
            DesktopDialog* dialog = build();
            showDesktopDialog(&view, dialog, true);
            shoot(theme + QLatin1Char('_') + name);
            dialog->done();
        }
        {
            // Not ready: the line names the first problem, the details offer the fix, the fix says what it changes.
            const wake::Report magicOff = testing::magicOffLinuxReport();
            wake.publish(magicOff);
            shoot(theme + QStringLiteral("_running_wake_not_ready"));
            DesktopDialog* details = buildWakeDetailsDialog(wake);
            showDesktopDialog(&view, details, true);
            shoot(theme + QStringLiteral("_dialog_wake_details"));
            DesktopDialog* confirm = buildWakeFixConfirmation(wake::FixId::enableMagicPacket, magicOff.facts);
            showDesktopDialog(&view, confirm, true);
            shoot(theme + QStringLiteral("_dialog_wake_fix"));
            confirm->done();
            details->done();
            wake.publish(testing::fastStartupWindowsReport());
            shoot(theme + QStringLiteral("_running_wake_sleep_only"));
            details = buildWakeDetailsDialog(wake);
            showDesktopDialog(&view, details, true);
            shoot(theme + QStringLiteral("_dialog_wake_details_windows"));
            details->done();
            wake.publish(testing::readyLinuxReport());
        }
        {
            DesktopDialog* dialog = buildTrustedPhonesDialog(security);
            showDesktopDialog(&view, dialog, true);
            shoot(theme + QStringLiteral("_dialog_trusted_phones"));
            dialog->done();
        }
        {
            // The MQTT link's settings, then a plain line to another machine, which asks for the explicit choice.
            DesktopDialog* dialog = buildMqttLinkDialog(mqtt);
            showDesktopDialog(&view, dialog, true);
            shoot(theme + QStringLiteral("_dialog_mqtt"));
            dialog->done();
            MqttSettings plain = mqttSettings;
            plain.host = QStringLiteral("192.168.1.20");
            plain.port = MqttSettings::kPlainPort;
            plain.tls = false;
            mqtt.apply(plain, std::nullopt);
            dialog = buildMqttLinkDialog(mqtt);
            showDesktopDialog(&view, dialog, true);
            shoot(theme + QStringLiteral("_dialog_mqtt_plain"));
            dialog->done();
            mqtt.apply(mqttSettings, std::nullopt);
        }
        {
            // A shutdown waiting out its grace period, with test mode on in the status card behind it.
            startDetached(security.setTestMode(true));
            shoot(theme + QStringLiteral("_running_test_mode"));
            PowerCountdown countdown(gate, &view, {});
            gate.request(protocol::PowerAction::shutdown);
            shoot(theme + QStringLiteral("_dialog_power_countdown"));
            gate.cancel();
            startDetached(security.setTestMode(false));
        }

        // One card failed while it was built; the rest of the page is drawn as usual.
        {
            ServerControlPage page(server, settings, standIns.services(), nullptr, [](const QString& part) {
                if (part == QStringLiteral("vpnInfoCard")) {
                    throw std::runtime_error("the VPN card could not be built");
                }
            });
            page.setFixedSize(935, 515);
            page.setStyleSheet(keystal::AppTheme::styleSheet(keystal::AppTheme::current()));
            page.show();
            settle();
            const QString path = QDir(outDir).filePath(theme + QStringLiteral("_failed_card.png"));
            if (page.grab().save(path)) {
                QTextStream(stdout) << path << '\n';
            } else {
                ++failures;
            }
        }
    }

    // The fallback window is always light: the settings may be what failed.
    {
        FallbackApp fallback(std::make_exception_ptr(std::runtime_error("Cannot open the preference store")));
        fallback.show();
        settle();
        const QString path = QDir(outDir).filePath(QStringLiteral("fallback.png"));
        if (fallback.grab().save(path)) {
            QTextStream(stdout) << path << '\n';
        } else {
            ++failures;
        }
    }

    AppHeader* header = view.findChild<ServerControlPage*>()->header();
    auto popups = [&](const QString& theme, bool withMobile) {
        header->settingsButton()->click();
        const QString popupName = appMode.isStandalone() ? QStringLiteral("_settings_popup_standalone")
                                                         : QStringLiteral("_settings_popup_embedded");
        shoot(theme + popupName);
        // Scrolled down to the security section.
        if (auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("settingsScroll"))) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            shoot(theme + popupName + QStringLiteral("_security"));
        }
        header->settingsButton()->click();
        if (withMobile) {
            header->mobileAppButton()->click();
            shoot(theme + QStringLiteral("_mobile_app_popup"));
            header->mobileAppButton()->click();
        }
    };
    server.setState(baseState().copyWith({.status = ServerStatus::running, .logs = phoneLogs()}));
    for (const auto mode : {ThemeMode::light, ThemeMode::dark}) {
        settings.setState(settings.state().copyWith({.themeMode = mode}));
        settle(500);
        popups(mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark"), true);
    }
    {
        StandaloneInstall install;
        const platform::ScopedHostSystem installed(install);
        startDetached(appMode.init());  // it detects the mode without waiting on anything
        for (const auto mode : {ThemeMode::light, ThemeMode::dark}) {
            settings.setState(settings.state().copyWith({.themeMode = mode}));
            settle(500);
            popups(mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark"), false);
        }
    }

    settings.setState(settings.state().copyWith({.themeMode = ThemeMode::light}));
    settle(500);
    server.setState(baseState().copyWith({.status = ServerStatus::running, .logs = phoneLogs()}));
    settle();
    auto* selector = view.findChild<PortSelector*>();
    // The list opens when the field takes the focus, which only an active window hands out.
    QApplication::setActiveWindow(&view);
    selector->field()->setFocus();
    selector->field()->setText(QStringLiteral("80"));
    selector->_filterPorts(QStringLiteral("80"));
    shoot(QStringLiteral("light_port_suggestions"));
    // Put the port back before leaving the field, or leaving would commit 80.
    selector->field()->setText(QString::number(protocol::kDefaultPort));
    selector->field()->clearFocus();
    settle();

    useLanguage(translator, QStringLiteral("de"));
    server.setState(baseState().copyWith({.status = ServerStatus::running, .logs = phoneLogs()}));
    shoot(QStringLiteral("light_running_de"));

    return failures == 0 ? 0 : 1;
}
