#pragma once
// The words sopora_desktop answers before anything starts: --help and --version print their text and end the
// program, without a display, without the preference store and without reaching a copy that already runs.

#include <QString>

#include <optional>

namespace sopora {

enum class DesktopRequest { run, printHelp, printVersion };

// What the arguments after the program's name ask for; the first word that means something wins.
DesktopRequest desktopRequest(int argc, const char* const* argv);

QString desktopHelpText();
QString desktopVersionText();

// Prints the help or the version and gives the exit code; nullopt when the application should start.
std::optional<int> answerCommandLine(int argc, const char* const* argv);

}  // namespace sopora
