// sopora_desktop: everything runs on the one event loop; the entry sequence starts as soon as it turns.

#include "app/bootstrap.hpp"
#include "app/entry.hpp"
#include "app/external_end.hpp"
#include "app/single_instance.hpp"
#include "core/command_line.hpp"
#include "core/console.hpp"
#include "core/detached.hpp"
#include "presentation/system/gui_platform.hpp"

#include <QTimer>

#include <cstring>

namespace {

// Long enough for the running copy to stop its embedded server and take its tray icon away.
constexpr int kQuitTimeoutMs = 15000;

}  // namespace

int main(int argc, char** argv) {
    // Answered before the application object exists: no display is needed and a running copy is not reached.
    if (const std::optional<int> exitCode = sopora::answerCommandLine(argc, argv)) {
        return *exitCode;
    }
    // `--quit` (used by the uninstaller) ends the user's running copy and starts nothing: no window, no tray.
    if (argc == 2 && std::strcmp(argv[1], "--quit") == 0) {
        const QCoreApplication quitting(argc, argv);
        return sopora::SingleInstance::askRunningCopyToQuit(kQuitTimeoutMs) ? 0 : 1;
    }
    sopora::SoporaApplication app(argc, argv);
    // The tray icon and the browser, which the layers below reach through their platform seams.
    const sopora::GuiPlatform gui;
    const sopora::ExternalEndWatcher endedFromOutside(&sopora::endFromOutside);
    const QStringList args = QCoreApplication::arguments().mid(1);

    // A second start brings the running copy's window forward; a second log-on start has nothing to do.
    sopora::SingleInstance instance;
    if (!instance.claim(!sopora::Bootstrap::wantsMinimizedStart(args))) {
        sopora::printLine(QStringLiteral("🚀 Sopora is already running"));
        return 0;
    }
    QObject::connect(&instance, &sopora::SingleInstance::showRequested, &app, &sopora::showRunningWindow);
    QObject::connect(&instance, &sopora::SingleInstance::quitRequested, &app, &sopora::endFromOutside);
    // Started from the loop, so that a failed start can end it with exit code 1.
    QTimer::singleShot(0, &app, [args] { sopora::startDetached(sopora::runMain(args)); });
    const int exitCode = QCoreApplication::exec();
    sopora::shutdownApplication();
    return exitCode;
}
