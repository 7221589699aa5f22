#pragma once
// `"Sopora Server" --stop`: ends the server that runs on this PC with its own stop request, the one the desktop app
// sends, and waits until it no longer serves. The installer uses it before it replaces or removes the programs,
// so that a server started at boot does not block an upgrade.

#include <chrono>
#include <cstdint>
#include <string>

namespace sopora::server {

struct StopTimings {
    // A server on this PC accepts at once; Windows takes about two seconds to report a port nobody listens on.
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds reply{5000};
    // How long a server that took the request may go on accepting connections before it counts as hung.
    std::chrono::milliseconds end{10000};
    std::chrono::milliseconds poll{100};
};

struct StopOutcome {
    int exitCode;      // 0: it took the request and no longer serves; 1 otherwise
    std::string line;  // the one line that says so, without its line end
};

// Sends the stop request to address:port (a loopback address) and waits, within `timings`, until nothing accepts
// connections there any more.
StopOutcome stopServerAt(const std::string& address, std::uint16_t port, const StopTimings& timings = {});

// The switch: the port of the configuration this program would serve on, on 127.0.0.1 (or the one loopback address
// SOPORA_LISTEN_ADDRESS names, where such a server listens). Prints the outcome's line (standard output on success,
// standard error otherwise) and returns its exit code. Neither the log nor the configuration is written.
int runStopProgram();

}  // namespace sopora::server
