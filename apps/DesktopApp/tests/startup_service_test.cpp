/*
 * Runs the desktop start-up sequence against the process-wide service registry, with fakes for
 * parts of the host, and judges it mostly by the log lines it leaves. Each test decides what the
 * registry holds before calling init(): the full set of services, three hand-picked ones, or
 * nothing at all. That choice decides which steps succeed, which turn into an error line and which
 * failure escapes. The fixture's base class empties the registry after each test, so registrations
 * don't carry over.
 */
#include "app/startup_service.hpp"

#include "app/di/dependencies.hpp"
#include "core/desktop_config.hpp"
#include "desktop_test_support.hpp"
#include "fake_host_system.hpp"
#include "fake_power_events.hpp"
#include "fake_wake_system.hpp"
#include "keystal/di/keystal_dependencies.hpp"
#include "keystal/di/service_registry.hpp"
#include "keystal/services/guides_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/services/remote_config_service.hpp"
#include "services/tcp_server_service.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

using keystal::ServiceRegistry;
using keystal::testing::LogRecorder;
using keystal::testing::runTask;

namespace {

// The using-declaration makes _safeInit callable from a test, so the error wrapper can be tried on
// its own without running the whole sequence.
struct StartupProbe : sopora::StartupService {
    using StartupService::_safeInit;
};

class ThrowingRemoteConfig : public keystal::RemoteConfigService {
public:
    using RemoteConfigService::RemoteConfigService;
    QCoro::Task<void> init() override {
        throw std::runtime_error("remote config exploded");
        // Never reached, but its presence makes this function a coroutine. The exception is
        // therefore kept in the task and rethrown to whoever awaits it, as with a real
        // asynchronous failure, and not thrown at the call. The other throwing stubs here rely on
        // the same thing.
        co_return;
    }
};

class CountingGuides : public keystal::GuidesService {
public:
    using GuidesService::GuidesService;
    QCoro::Task<void> init() override {
        ++inits;
        co_return;
    }
    // Read after the run: 0 means that the sequence never got as far as this service.
    int inits = 0;
};

class ThrowingLogger : public keystal::LoggerService {
public:
    QCoro::Task<void> init() override {
        throw std::runtime_error("no console");
        co_return;
    }
};

QCoro::Task<void> failingStep() {
    throw std::runtime_error("step failed");
    co_return;
}

class StartupServiceTest : public sopora::testing::RegistryTest {
protected:
    sopora::testing::TempInstall install;
    // The system's power events are not this machine's.
    sopora::testing::FakePowerEvents powerEvents;
    // Built from powerEvents, so it must stay declared after it: members are destroyed in reverse
    // order, which ends the scope while the fake still exists.
    sopora::platform::ScopedPowerEvents powerEventsScope{powerEvents};
    keystal::testing::TempPreferenceStore prefs;
};

}  // namespace

TEST_F(StartupServiceTest, RunsEveryStepInOrderAndLogsAFailedOneWithoutStopping) {
    sopora::testing::FakeWakeSystem wakeSystem;
    LogRecorder recorder;
    runTask(keystal::configureKeystalDependencies(sopora::desktopAppConfig(), [this] { return prefs.store(); }));
    runTask(sopora::configureDependencies());
    // Drops whatever was logged during registration, so that index 0 below is the first line of
    // init() itself.
    recorder.clear();

    runTask(sopora::StartupService::init());

    // No cloud SDK is linked, so the first step fails; all others still run, in their fixed order.
    const QStringList expected{
        "✅ Logger Service initialized",
        "🚀 Initializing services...",
        "❌ Error initializing: Firebase platform is not available: this build links no native cloud SDK",
        "⚠️ Crashlytics not supported on windows",
        "⚠️ Remote Config not supported on windows",
        "✅ Guides Service initialized",
        "✅ Localization Service initialized",
        "✅ SettingsService initialized",
        "✅ SecurityService initialized (trusted only: off, test mode: off, trusted phones: 0)",
        "✅ AppModeService initialized (mode: embedded)",
        "✅ ThemeService initialized",
        "✅ VpnService initialized",
        "✅ NetworkInfoService initialized",
        "✅ WakeCheckService initialized",
        "✅ CommandService initialized",
        "✅ TcpServerService initialized (embedded mode)",
        "✅ MqttLinkService initialized (link off)",
        "✅ PowerEventsService initialized",
        "🔍 Using tray icon: assets/icons/app_icon_tray.ico",
        "⚠️ No system tray available: running without a tray icon until one appears",
        "✅ TrayService initialized",
        "✅ AutoStartService initialized (auto-start: disabled)",
        "✅ UpdateService initialized (v" + sopora::appVersion() + ")",
        "🎉 All services initialized",
    };
    // The wake check's verdict line depends on the verdict logic; its own tests assert it.
    QStringList messages = recorder.messages();
    // removeIf returns how many lines it took out, so the check below demands exactly one verdict
    // line while leaving its wording and position open.
    const auto verdictLines = messages.removeIf([](const QString& line) { return line.startsWith("🔌 Wake"); });
    EXPECT_EQ(verdictLines, 1);
    EXPECT_EQ(messages, expected);
    const auto& records = recorder.records();
    // The records still include the verdict line: 24 expected lines plus 1 make 25. This has to be
    // an ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(records.size(), static_cast<size_t>(expected.size() + verdictLines));
    EXPECT_EQ(records[1].tag, "StartupService");
    EXPECT_EQ(records[1].level, keystal::LogLevel::info);
    EXPECT_EQ(records[2].tag, "StartupService");
    EXPECT_EQ(records[2].level, keystal::LogLevel::error);
    EXPECT_EQ(records.back().level, keystal::LogLevel::success);
}

TEST_F(StartupServiceTest, PowerEventsAreHeardFromStartAndTheirLinesReachTheScreensLog) {
    LogRecorder recorder;
    runTask(keystal::configureKeystalDependencies(sopora::desktopAppConfig(), [this] { return prefs.store(); }));
    runTask(sopora::configureDependencies());
    QStringList screen;
    QObject::connect(&ServiceRegistry::instance().get<sopora::TcpServerService>(), &sopora::TcpServerService::logStream,
                     [&screen](const sopora::LogEntryPtr& entry) { screen << entry->message(); });
    // Registering the services must not start the listening; together with the check after init()
    // this pins the start to the sequence.
    EXPECT_FALSE(powerEvents.listening());

    runTask(sopora::StartupService::init());

    ASSERT_TRUE(powerEvents.listening());
    runTask(powerEvents.fire({.kind = sopora::platform::PowerEventKind::goingToSleep}));
    // Comparing the whole list also shows that init() put nothing on this stream, although the
    // connection was made before it ran.
    EXPECT_EQ(screen, QStringList{"😴 Going to sleep"});
}

// Registers only a logger, a remote config that throws and a guides service that counts, so every
// other step fails on a lookup. Guides is present on purpose: a count of 0 then comes from being
// skipped after the remote config failure, not from a missing registration.
TEST_F(StartupServiceTest, AFailingRemoteConfigSkipsGuidesAndMissingServicesAreLoggedNotFatal) {
    auto& registry = ServiceRegistry::instance();
    auto logger = std::make_shared<keystal::LoggerService>();
    registry.registerInstance<keystal::LoggerService>(logger);
    registry.registerInstance<keystal::RemoteConfigService>(std::make_shared<ThrowingRemoteConfig>(*logger));
    auto guides = std::make_shared<CountingGuides>(*logger);
    registry.registerInstance<keystal::GuidesService>(guides);
    LogRecorder recorder(*logger);

    runTask(sopora::StartupService::init());

    EXPECT_EQ(guides->inits, 0);
    const QStringList errors = [&] {
        QStringList list;
        for (const auto& r : recorder.startingWith("❌ Error initializing: ")) {
            list << r.message;
        }
        return list;
    }();
    // Firebase, Crashlytics, remote config, localisation, settings, security, app mode, theme, VPN, network, wake
    // check, command, server, MQTT link, power events, tray, auto-start and update: eighteen failed steps, in order.
    ASSERT_EQ(errors.size(), 18);
    // Index 2 follows the Firebase and Crashlytics failures. Index 3 is already localisation, so
    // the skipped guides step adds no error line of its own.
    EXPECT_EQ(errors[2], "❌ Error initializing: remote config exploded");
    EXPECT_TRUE(errors[3].contains("LocalizationService")) << errors[3].toStdString();
    EXPECT_EQ(recorder.messages().last(), "🎉 All services initialized");
}

TEST_F(StartupServiceTest, SafeInitTurnsAnExceptionIntoOneErrorLine) {
    keystal::LoggerService logger;
    LogRecorder recorder(logger);
    // Passes the function and not a started task, so the call happens inside _safeInit. The logger
    // is handed in directly, and nothing needs to be registered.
    runTask(StartupProbe::_safeInit(logger, &failingStep));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].message, "❌ Error initializing: step failed");
    EXPECT_EQ(recorder.records()[0].tag, "StartupService");
}

// Covers both ways the logger can fail: first it isn't registered, then it is but its init()
// throws. Either exception reaches the caller, unlike those of later steps, which become log
// lines. The order matters, since the first check needs the registry still empty.
TEST_F(StartupServiceTest, OnlyAFailingLoggerEndsTheSequence) {
    EXPECT_THROW(runTask(sopora::StartupService::init()), keystal::ServiceNotRegistered);
    ServiceRegistry::instance().registerInstance<keystal::LoggerService>(std::make_shared<ThrowingLogger>());
    EXPECT_THROW(runTask(sopora::StartupService::init()), std::runtime_error);
}
