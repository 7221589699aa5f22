#pragma once
// The words sopora_desktop answers before anything starts: --help, --version and --wake-check print their text and
// end the program, without a display, without the preference store and without reaching a copy that already runs.

#include "sopora/wake/wake.hpp"

#include <QString>

#include <optional>

namespace sopora {

enum class DesktopRequest { run, printHelp, printVersion, wakeCheck };

// What the arguments after the program's name ask for; the first word that means something wins.
DesktopRequest desktopRequest(int argc, const char* const* argv);

QString desktopHelpText();
QString desktopVersionText();
// What --wake-check prints: both verdicts, the adapter, its MAC and broadcast address, and every check's sentence.
QString wakeCheckText(const wake::Report& report);

// Prints the help, the version or the wake check and gives the exit code (for the wake check: 0 ready, 1 not ready,
// 2 unknown); nullopt when the application should start.
std::optional<int> answerCommandLine(int argc, const char* const* argv);

}  // namespace sopora
