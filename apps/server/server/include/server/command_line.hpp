#pragma once
// The server's few command-line words. It serves whatever else it is given: the desktop app passes the port
// when it starts the server, and an argument it does not know must never keep the phone from being served.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sopora::server {

enum class ProgramRequest { serve, printHelp, printVersion, stopServer };

// What the arguments after the program's name ask for; the first word that means something wins.
ProgramRequest programRequest(const std::vector<std::string_view>& arguments);

// The usage text. `configFile` and `logFile` are where this process reads and writes them; nullopt when the
// system cannot tell.
std::string helpText(const std::optional<std::filesystem::path>& configFile,
                     const std::optional<std::filesystem::path>& logFile);

// "Sopora Server <version>".
std::string versionText();

// The entry point: prints the help or the version and returns 0, stops the running server (--stop), or serves
// until stopped.
int runProgram(int argc, char** argv);

}  // namespace sopora::server
