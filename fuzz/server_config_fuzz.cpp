// The server's configuration file, as any text on disk: the port is always usable, and what the log says
// matches the port chosen.

#include <sopora/protocol/protocol.hpp>

#include <string>

#include "fuzz_support.hpp"
#include "server/config.hpp"

using namespace sopora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto outcome = server::decodeServerConfig(fuzz::asText(data, size));

    fuzz::require(outcome.port >= protocol::kMinPort && outcome.port <= protocol::kMaxPort, "port in range");
    const std::string loaded = "📋 Loaded port " + std::to_string(outcome.port) + " from config";
    const std::string invalid =
        "⚠️ Invalid config file, using default port " + std::to_string(protocol::kDefaultPort);
    if (!outcome.logLine) {
        fuzz::require(outcome.port == protocol::kDefaultPort, "silent outcome uses the default port");
    } else if (*outcome.logLine == invalid) {
        fuzz::require(outcome.port == protocol::kDefaultPort, "invalid file uses the default port");
    } else {
        fuzz::require(*outcome.logLine == loaded, "log line is one of the two texts");
        // The port read back from a file holding just that port is the same.
        const auto again = server::decodeServerConfig("{\"port\": " + std::to_string(outcome.port) + "}");
        fuzz::require(again.port == outcome.port && again.logLine == outcome.logLine, "a loaded port reloads");
    }
    return 0;
}
