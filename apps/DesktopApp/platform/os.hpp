#pragma once
// The few facts and hooks of the running OS that need no fake: one file per OS (platform/linux/linux_os.cpp,
// platform/windows/windows_os.cpp), chosen by the build. Everything a test must replace is a Seam instead.

#include <QString>

#include <functional>

class QObject;

namespace sopora::platform {

// The OS as the error report names it: "windows", or the kernel's name elsewhere ("linux").
QString osName();

// Whether the desktop can hand a web address to a browser at all: always on Windows; elsewhere only with
// xdg-open (a bare server or a container has none).
bool desktopOpensWebAddresses();

// A windowed program on Windows has no console of its own: when it was started from one, its output goes there.
// Nothing to do where standard output is already connected, and on other systems.
void attachParentConsole();

// The program a process start hands QProcess for `program`. On Windows a bare name is a system program and
// becomes its full path in the system folder (GetSystemDirectoryW; PowerShell in WindowsPowerShell\v1.0 below it):
// neither PATH nor the current folder is ever searched, so nothing a user put there runs in place of the program
// meant, however elevated the start; ProcessError when the system folder cannot be asked. Elsewhere QProcess
// searches PATH alone, and `program` is handed on as it is. A path is always handed on as it is.
QString programToStart(const QString& program);

// Whether ending a child can ask it first (a terminate signal) rather than end it at once: not on Windows, where a
// console program has no such request.
bool endingAsksFirst();

// The process command line exactly as Windows holds it (GetCommandLineW). Throws std::runtime_error elsewhere and
// when it cannot be read.
QString windowsCommandLine();

// Calls `onEnd` on the event loop, never inside a signal handler, when the process is asked to end by a
// terminate or interrupt signal; the watching lives as long as `owner`. Nothing on systems without such signals.
void watchEndSignals(QObject& owner, std::function<void()> onEnd);
// Back to the default: a signal after the loop ended ends the process as usual.
void stopWatchingEndSignals();

}  // namespace sopora::platform
