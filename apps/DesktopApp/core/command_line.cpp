#include "core/command_line.hpp"

#include "core/console.hpp"
#include "core/desktop_config.hpp"

#include <cstring>

namespace sopora {

DesktopRequest desktopRequest(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
            std::strcmp(argument, "/?") == 0) {
            return DesktopRequest::printHelp;
        }
        if (std::strcmp(argument, "--version") == 0) {
            return DesktopRequest::printVersion;
        }
    }
    return DesktopRequest::run;
}

QString desktopHelpText() {
    return QStringLiteral(
        "Usage: sopora_desktop [--minimized | --help | --version]\n"
        "\n"
        "Lets the Sopora phone app shut down, restart or put this PC to sleep. Shows what the phone needs to\n"
        "pair, starts and stops the server and keeps a log of what happened. One copy runs per user: starting\n"
        "it again brings the running window to the front.\n"
        "\n"
        "  --minimized  start in the tray, with the server already started\n"
        "  --help       print this help and exit\n"
        "  --version    print the version and exit\n"
        "\n"
        "Environment:\n"
        "  SOPORA_MINIMIZED=true  the same as --minimized\n");
}

QString desktopVersionText() {
    return QString::fromLatin1(window::kTitle) + QLatin1Char(' ') + appVersion();
}

std::optional<int> answerCommandLine(int argc, const char* const* argv) {
    switch (desktopRequest(argc, argv)) {
        case DesktopRequest::printHelp:
            attachParentConsole();
            printLine(desktopHelpText().chopped(1));
            return 0;
        case DesktopRequest::printVersion:
            attachParentConsole();
            printLine(desktopVersionText());
            return 0;
        case DesktopRequest::run:
            break;
    }
    return std::nullopt;
}

}  // namespace sopora
