#pragma once
// Takes the process from its start to the first screen: the minimized decision, the fixed window (shown and
// centred, or kept hidden), the registrations and the start-up sequence; then, once the root view runs, the
// minimized start or the auto-start fallback. All state is process-wide.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace sopora {

class MainWindow;

class Bootstrap {
public:
    // Everything up to and including service initialisation. Throws when the window or a registration fails.
    static QCoro::Task<void> init(QStringList args);
    // The minimized start, or the fallback for auto-starts that came without the minimized switch.
    static QCoro::Task<void> handleStartupBehavior();

    static bool startMinimized() { return _startMinimized; }
    // Whether this start asks for the minimized start (`--minimized`, SOPORA_MINIMIZED, the raw command line),
    // before anything else is set up.
    static bool wantsMinimizedStart(const QStringList& args) { return _checkStartMinimized(args); }
    static MainWindow* window() { return _window.get(); }

    // Closes the window and forgets the state; at exit (before the QApplication goes) and between tests.
    static void dispose();

protected:
    // The sources of the minimized decision, in the order they are asked.
    struct MinimizedSources {
        QStringList args;
        QStringList runtimeArgs;
        std::optional<QString> environmentValue;  // SOPORA_MINIMIZED
        std::function<bool()> rawCommandLineHasSwitch;
    };

    static bool _checkStartMinimized(const QStringList& args);
    static bool _isMinimizedBy(const MinimizedSources& sources);
    // Options passed to a language runtime rather than to the program; a native program has none.
    static QStringList _runtimeArguments();
    static void _logStartupInfo(const QStringList& args);
    static QCoro::Task<void> _initializeWindow();
    static QCoro::Task<void> _configureVisibleWindow();
    static QCoro::Task<void> _configureHiddenWindow();
    static QCoro::Task<void> _initializeDependencies();
    // `fallback`: the minimized start was not asked for but follows from start at log-on being on.
    static QCoro::Task<void> _handleMinimizedStartup(bool fallback = false);
    // The design's name: the fallback runs on every OS whose start at log-on may lose the minimized switch.
    static QCoro::Task<void> _handleWindowsMinimizedFallback();
    static void _hideWindow(bool fallback);

    // Tests shorten it; the application never changes it.
    static std::chrono::milliseconds _lateTrayBound;

private:
    static void _applyFixedGeometry();
    static void _centreOnScreen();

    static inline bool _startMinimized = false;
    static std::unique_ptr<MainWindow> _window;
};

}  // namespace sopora
