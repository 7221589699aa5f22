#include "app/entry.hpp"

#include "app/bootstrap.hpp"
#include "core/console.hpp"
#include "core/desktop_config.hpp"
#include "core/detached.hpp"
#include "core/error/error_handler.hpp"
#include "core/error/startup_failure.hpp"
#include "keystal/di/service_registry.hpp"
#include "keystal/services/localization_layer.hpp"
#include "keystal/services/localization_service.hpp"
#include "keystal/services/logger_service.hpp"
#include "presentation/app/desktop_app.hpp"
#include "presentation/app/main_window.hpp"
#include "presentation/app/sopora_desktop.hpp"
#include "presentation/error/fallback_app.hpp"
#include "presentation/widgets/tray_wrapper/tray_wrapper.hpp"
#include "services/power_events_service.hpp"
#include "services/wake_check_service.hpp"

#include <memory>

namespace sopora {

namespace {

// Shown in place of the application when the start-up failed; ended by its Quit button with code 1.
std::unique_ptr<FallbackApp> fallback;

// The root view: the state holders and the localisation layer around the application.
void startRootView(MainWindow& window) {
    keystal::ServiceRegistry::instance().get<keystal::LocalizationService>().layer().start();
    auto* root = new SoporaDesktop(Bootstrap::startMinimized());
    window.setRootView(root);
    root->app()->attachToWindow();
}

}  // namespace

SoporaApplication::SoporaApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromLatin1(kApplicationName));
    // The window system names an untitled window (the tray icon's) after it, and appends it to any title that
    // does not end with it; standalone mode changes it to its own title (Bootstrap::init).
    setApplicationDisplayName(QString::fromLatin1(window::kTitle));
    setApplicationVersion(appVersion());
    setOrganizationName(QString::fromLatin1(kOrganizationName));
    // Lets Wayland shells match the window to the menu entry and its icon.
    setDesktopFileName(QStringLiteral(SOPORA_APP_ID));
}

bool SoporaApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ErrorHandler::instance().handleError(std::current_exception());
        return false;
    }
}

QCoro::Task<void> runMain(QStringList args) {
    std::exception_ptr startupError;
    try {
        co_await Bootstrap::init(args);
    } catch (...) {
        startupError = std::current_exception();
    }
    if (startupError) {
        ErrorHandler::instance().handleError(startupError);
        reportStartupFailure(startupError);
        if (MainWindow* window = Bootstrap::window()) {
            window->hide();
        }
        fallback = std::make_unique<FallbackApp>(startupError);
        fallback->show();
        co_return;
    }

    auto& registry = keystal::ServiceRegistry::instance();
    ErrorHandler::instance().setLogger(&registry.get<keystal::LoggerService>());
    startRootView(*Bootstrap::window());

    std::exception_ptr behaviourError;
    try {
        co_await Bootstrap::handleStartupBehavior();
    } catch (...) {
        behaviourError = std::current_exception();
    }
    if (behaviourError) {
        ErrorHandler::instance().handleError(behaviourError);
    }
}

void endFromOutside() {
    MainWindow* window = Bootstrap::window();
    auto* root = window != nullptr ? qobject_cast<SoporaDesktop*>(window->rootView()) : nullptr;
    TrayWrapper* wrapper = root != nullptr ? root->app()->trayWrapper() : nullptr;
    if (wrapper == nullptr) {
        // Still starting: nothing serves yet that would need stopping.
        QCoreApplication::exit(0);
        return;
    }
    startDetached(wrapper->quit());
}

void showRunningWindow() {
    printLine(QStringLiteral("🚀 Another start asked for the window"));
    MainWindow* window = Bootstrap::window();
    auto* root = window != nullptr ? qobject_cast<SoporaDesktop*>(window->rootView()) : nullptr;
    if (root != nullptr && root->app()->trayWrapper() != nullptr) {
        root->app()->trayWrapper()->showWindow();
    } else if (fallback) {
        fallback->show();
        fallback->raise();
        fallback->activateWindow();
    } else if (window != nullptr) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void shutdownApplication() {
    fallback.reset();
    ErrorHandler::instance().setLogger(nullptr);
    Bootstrap::dispose();
    auto& registry = keystal::ServiceRegistry::instance();
    // The system is let go at once, before the services the listeners' work may still use are destroyed.
    if (registry.isRegistered<PowerEventsService>()) {
        registry.get<PowerEventsService>().dispose();
    }
    // Checks that end after this are dropped.
    if (registry.isRegistered<WakeCheckService>()) {
        registry.get<WakeCheckService>().dispose();
    }
    registry.reset();
}

}  // namespace sopora
