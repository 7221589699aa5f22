#pragma once
// Finds the minimized switch in the raw command line of the process, where a shortcut may have put it even
// when it never reached the application's argument list.

#include <QString>

namespace sopora {

class WindowsArgs {
public:
    // Whether the raw command line contains "--minimized" anywhere, also inside a longer word. Never throws:
    // a command line that cannot be read counts as not minimized.
    static bool hasMinimizedArg();

    // The process command line as the OS holds it (GetCommandLineW on Windows). Throws when it cannot be read.
    static QString _getCommandLine();

    static bool containsMinimizedSwitch(const QString& commandLine);
};

}  // namespace sopora
