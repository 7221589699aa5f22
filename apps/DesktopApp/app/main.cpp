// sopora_desktop: everything runs on the one event loop; the entry sequence starts as soon as it turns.

#include "app/bootstrap.hpp"
#include "app/entry.hpp"
#include "app/external_end.hpp"
#include "app/single_instance.hpp"
#include "core/command_line.hpp"
#include "core/console.hpp"
#include "core/detached.hpp"

#include <QTimer>

int main(int argc, char** argv) {
    // Answered before the application object exists: no display is needed and a running copy is not reached.
    if (const std::optional<int> exitCode = sopora::answerCommandLine(argc, argv)) {
        return *exitCode;
    }
    sopora::SoporaApplication app(argc, argv);
    const sopora::ExternalEndWatcher endedFromOutside(&sopora::endFromOutside);
    const QStringList args = QCoreApplication::arguments().mid(1);

    // A second start brings the running copy's window forward; a second log-on start has nothing to do.
    sopora::SingleInstance instance;
    if (!instance.claim(!sopora::Bootstrap::wantsMinimizedStart(args))) {
        sopora::printLine(QStringLiteral("🚀 Sopora is already running"));
        return 0;
    }
    QObject::connect(&instance, &sopora::SingleInstance::showRequested, &app, &sopora::showRunningWindow);
    // Started from the loop, so that a failed start can end it with exit code 1.
    QTimer::singleShot(0, &app, [args] { sopora::startDetached(sopora::runMain(args)); });
    const int exitCode = QCoreApplication::exec();
    sopora::shutdownApplication();
    return exitCode;
}
