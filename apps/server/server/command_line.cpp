/*
 * Turns the command line into one of four actions and runs it. programRequest picks the action
 * without side effects, and runProgram carries it out and returns the exit code. Help and version
 * text are built as strings first and printed in one go, while stopping and serving are handed to
 * runStopProgram and runServerProgram.
 */
#include "server/command_line.hpp"

#include "logging/logger.hpp"
#include "platform/platform.hpp"
#include "server/server.hpp"
#include "server/stop_request.hpp"
#include "sopora/protocol/protocol.hpp"
#include "sopora/protocol/server_files.hpp"

#include <cstdio>

namespace sopora::server {

namespace {

// Paths are shown in UTF-8 on every platform, like the log lines.
std::string shown(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        return "(unknown: neither PROGRAMDATA nor the program's folder can be found)";
    }
    // u8string yields char8_t characters in C++20, which do not convert to std::string by
    // themselves, so they are copied one by one.
    const auto text = path->u8string();
    return {text.begin(), text.end()};
}

// Writes by length and adds no newline, so each text brings its own. The flush hands the text on
// at once, even when stdout is a pipe.
void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// The first known argument wins and unknown ones are skipped: "--foo --version --help" prints the
// version, and "--foo" alone starts the server.
ProgramRequest programRequest(const std::vector<std::string_view>& arguments) {
    for (const std::string_view argument : arguments) {
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            return ProgramRequest::printHelp;
        }
        if (argument == "--version") {
            return ProgramRequest::printVersion;
        }
        if (argument == "--stop") {
            return ProgramRequest::stopServer;
        }
    }
    return ProgramRequest::serve;
}

std::string helpText(const std::optional<std::filesystem::path>& configFile,
                     const std::optional<std::filesystem::path>& logFile) {
    const std::string port = std::to_string(protocol::kDefaultPort);
    return "Usage: \"Sopora Server\" [--help | --version | --stop]\n"
           "\n"
           "Lets the Sopora phone app shut down, restart or put this PC to sleep. Serves the phone on the port of\n"
           "its configuration file (" +
           port +
           " without one) until Ctrl+C, or a stop request from this PC.\n"
           "\n"
           "  --help     print this help and exit\n"
           "  --version  print the version and exit\n"
           "  --stop     stop the server that runs on this PC on the port of the configuration, wait until it has\n"
           "             ended, and exit (0 when it has, 1 when none runs or it would not stop)\n"
           "Any other argument is ignored: the server starts as without it.\n"
           "\n"
           "Configuration: " +
           shown(configFile) +
           "\n"
           "Log:           " +
           shown(logFile) +
           "\n"
           "Both lie in the folder Sopora under PROGRAMDATA when that variable is set.\n";
}

std::string versionText() {
    return std::string("Sopora Server ") + SOPORA_VERSION + "\n";
}

int runProgram(int argc, char** argv) {
    std::vector<std::string_view> arguments;
    // Starts at 1 because argv[0] is the program's name. The views point into argv and copy
    // nothing.
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    switch (programRequest(arguments)) {
        case ProgramRequest::printHelp: {
            // Neither file is opened: asking for help must not touch a running server's log.
            platform::prepareProcess();
            const std::filesystem::path logDir = getLogDir();
            // An empty log folder must become nullopt here; joined with the file name it would
            // show a relative path instead of the "unknown" text.
            print(helpText(configFilePath(),
                           logDir.empty() ? std::nullopt : std::optional(logDir / protocol::kLogFileName)));
            return 0;
        }
        case ProgramRequest::printVersion:
            platform::prepareProcess();
            print(versionText());
            return 0;
        case ProgramRequest::stopServer:
            platform::prepareProcess();
            // The result of the stop becomes the exit code, which the help text promises as 0 or
            // 1.
            return runStopProgram();
        case ProgramRequest::serve:
            break;
    }
    return runServerProgram();
}

}  // namespace sopora::server
