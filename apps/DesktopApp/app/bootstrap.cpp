/*
 * Decides how the process starts, builds the main window, fills the service registry and runs the
 * services' start-up, then handles the minimized or fallback start. init() must finish before
 * handleStartupBehavior(), which looks its services up in the registry that init() filled. The
 * decision is kept in _startMinimized, which the window set-up and the later start-up branch both
 * read. _window owns the window until dispose().
 */
#include "app/bootstrap.hpp"

#include "app/di/dependencies.hpp"
#include "app/startup_service.hpp"
#include "core/app_mode_service.hpp"
#include "core/console.hpp"
#include "core/desktop_config.hpp"
#include "keystal/di/keystal_dependencies.hpp"
#include "keystal/di/service_registry.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/host_system.hpp"
#include "platform/windows_args.hpp"
#include "presentation/app/main_window.hpp"
#include "presentation/tray/tray_service.hpp"
#include "presentation/widgets/tray_wrapper/tray_wrapper.hpp"
#include "services/auto_start_service.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace sopora {

namespace {

const QString kMinimizedSwitch = QStringLiteral("--minimized");

// Formats a list for the start-up log: the items "a" and "b" give "[a, b]", and an empty list
// gives "[]".
QString listText(const QStringList& items) {
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

// Null until _initializeWindow() has run and again after dispose(), so window() can return null at
// either end of the process.
std::unique_ptr<MainWindow> Bootstrap::_window;
std::chrono::milliseconds Bootstrap::_lateTrayBound = kLateTrayBound;

QCoro::Task<void> Bootstrap::init(QStringList args) {
    // Comes first because the log lines print this decision and the window set-up branches on it.
    _startMinimized = _checkStartMinimized(args);
    _logStartupInfo(args);
    co_await _initializeWindow();
    co_await _initializeDependencies();

    // Stays null unless the start-up sequence throws, which is how the check below tells success
    // from failure. A failure here is only printed, while one in the two calls above leaves
    // init().
    QString partialFailure;
    try {
        co_await StartupService::init();
    } catch (...) {
        partialFailure = keystal::errorText(std::current_exception());
    }
    if (!partialFailure.isNull()) {
        printLine(QStringLiteral("⚠️ StartupService partially failed: ") + partialFailure);
    }

    // Asked only after StartupService has run, because AppModeService's own initialisation is one
    // of its steps. The title set here replaces the one given during the window set-up.
    if (keystal::ServiceRegistry::instance().get<AppModeService>().isStandalone()) {
        // The display name changes too: the window system appends it to a title that does not end with it, which
        // would read "Sopora Desktop - Standalone — Sopora Desktop".
        QGuiApplication::setApplicationDisplayName(QString::fromLatin1(window::kStandaloneTitle));
        _window->setWindowTitle(QString::fromLatin1(window::kStandaloneTitle));
    }
}

// An exception from the requested minimized start reaches the caller, whereas the fallback catches
// and prints its own.
QCoro::Task<void> Bootstrap::handleStartupBehavior() {
    if (_startMinimized) {
        co_await _handleMinimizedStartup();
    } else {
        co_await _handleWindowsMinimizedFallback();
    }
}

void Bootstrap::dispose() {
    _window.reset();
    _startMinimized = false;
}

bool Bootstrap::_checkStartMinimized(const QStringList& args) {
    return _isMinimizedBy({
        args,
        _runtimeArguments(),
        platform::HostSystem::current().environmentVariable(QStringLiteral("SOPORA_MINIMIZED")),
        &WindowsArgs::hasMinimizedArg,
    });
}

// One matching source is enough, and evaluation stops at the first, so the raw command line is
// examined last. Matches are exact: "--minimized=1" as an argument or "TRUE" in the environment
// does not count, and an unset variable compares unequal to "true". An empty function is skipped,
// since calling it would throw.
bool Bootstrap::_isMinimizedBy(const MinimizedSources& sources) {
    return sources.args.contains(kMinimizedSwitch) || sources.runtimeArgs.contains(kMinimizedSwitch) ||
           sources.environmentValue == QStringLiteral("true") ||
           (sources.rawCommandLineHasSwitch && sources.rawCommandLineHasSwitch());
}

QStringList Bootstrap::_runtimeArguments() {
    return {};
}

void Bootstrap::_logStartupInfo(const QStringList& args) {
    printLine(QStringLiteral("🚀 App started with args: ") + listText(args));
    printLine(QStringLiteral("🚀 Runtime executable args: ") + listText(_runtimeArguments()));
    printLine(QStringLiteral("🚀 Start minimized: ") +
              (_startMinimized ? QStringLiteral("true") : QStringLiteral("false")));
}

// The window is created before the registrations, so if one of those throws, the window still
// exists and runMain hides it before showing the fallback.
QCoro::Task<void> Bootstrap::_initializeWindow() {
    // Qt aborts the process when a widget is created without an application object; throwing first
    // lets the caller handle the error.
    if (QGuiApplication::instance() == nullptr) {
        throw std::runtime_error("the window layer needs a running QApplication");
    }
    _window = std::make_unique<MainWindow>();
    if (_startMinimized) {
        co_await _configureHiddenWindow();
    } else {
        co_await _configureVisibleWindow();
    }
}

QCoro::Task<void> Bootstrap::_configureHiddenWindow() {
    _applyFixedGeometry();
    _window->setWindowTitle(QString::fromLatin1(window::kTitle));
    _window->hide();
    co_return;
}

QCoro::Task<void> Bootstrap::_configureVisibleWindow() {
    _window->setWindowState(Qt::WindowNoState);
    // Has to precede show(): changing the window flags hides a widget that is already visible.
    _applyFixedGeometry();
    _centreOnScreen();
    _window->setWindowTitle(QString::fromLatin1(window::kTitle));
    _window->show();
    _window->raise();
    _window->activateWindow();
    co_return;
}

void Bootstrap::_applyFixedGeometry() {
    // A fixed size makes the window neither resizable nor maximizable; the button goes as well.
    _window->setFixedSize(window::kWidth, window::kHeight);
    // CustomizeWindowHint switches off the default decorations, so only the hints listed here
    // apply, and the maximize hint is not among them.
    _window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

void Bootstrap::_centreOnScreen() {
    // Prefers the screen under the mouse pointer and falls back to the primary one. With no screen
    // at all the window keeps its position.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // For an available area of 1920 by 1040 at the origin, the centre is (959, 519); a window of
    // 400 by 600 would then go to (759, 219).
    _window->move(area.center() - QPoint(window::kWidth / 2, window::kHeight / 2));
}

QCoro::Task<void> Bootstrap::_initializeDependencies() {
    // Must run first: configureDependencies() fetches the logger and the preference store from the
    // registry straight away.
    co_await keystal::configureKeystalDependencies(desktopAppConfig());
    co_await configureDependencies();
}

QCoro::Task<void> Bootstrap::_handleMinimizedStartup(bool fallback) {
    printLine(QStringLiteral("🚀 Starting minimized..."));
    auto& registry = keystal::ServiceRegistry::instance();
    auto& appMode = registry.get<AppModeService>();
    auto& server = registry.get<TcpServerService>();
    if (appMode.mode() == OperationMode::embedded) {
        // The port has to be in place before startServer() is called below.
        server.setPort(registry.get<SettingsService>().port());
        // A failed start leaves the tray showing "start"; the server's own log says why.
        const bool started = co_await server.startServer();  // not in the if: see AutoStartService
        if (started) {
            registry.get<TrayService>().setServerRunning(true);
        }
    } else {
        // Outside embedded mode the tray is given the result either way, so a failed start
        // explicitly sets it to not running.
        const bool running = co_await server.startServer();
        registry.get<TrayService>().setServerRunning(running);
    }
    // The wait for the server can let other work run, including dispose(), so the window is
    // checked again.
    if (_window) {
        _hideWindow(fallback);
    }
}

void Bootstrap::_hideWindow(bool fallback) {
    auto& tray = keystal::ServiceRegistry::instance().get<TrayService>();
    // Only the fallback gives up without an icon; a requested minimized start goes on to
    // hideToTray() regardless.
    if (fallback && !tray.hasIcon()) {
        // Without the switch this is as likely a start from the menu as a log-on start: with no tray to hide to,
        // the window the user asked for stays.
        printLine(QStringLiteral("⚠️ No system tray: the window stays open"));
        return;
    }
    hideToTray(*_window, tray, _lateTrayBound);
}

QCoro::Task<void> Bootstrap::_handleWindowsMinimizedFallback() {
    QString failure;
    try {
        // Without start at log-on there is nothing to make up for, and the window stays as init()
        // showed it.
        if (!keystal::ServiceRegistry::instance().get<AutoStartService>().isEnabled()) {
            co_return;
        }
        printLine(QStringLiteral("⚠️ Auto-start enabled but --minimized not detected, applying fallback"));
        // Changes what startMinimized() answers from now on. The root view was already built with
        // the earlier value, and the flag stays true even if the start below fails or the window
        // stays open.
        _startMinimized = true;
        co_await _handleMinimizedStartup(true);
        co_return;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    printLine(QStringLiteral("⚠️ Windows minimized fallback failed: ") + failure);
}

}  // namespace sopora
