// The server's configuration file, as any text on disk: the port is always usable, what the log says matches
// the port chosen, and the security members read are always usable.

#include "fuzz_support.hpp"
#include "server/config.hpp"

#include <sopora/protocol/protocol.hpp>
#include <sopora/protocol/trust.hpp>

#include <string>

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
    // The security members: every entry read is usable, and only JSON true switches anything on.
    const auto security = server::decodeSecurityConfig(fuzz::asText(data, size));
    for (const auto& peer : security.trusted) {
        fuzz::require(!peer.mac.empty() || !peer.ip.empty(), "a trusted entry has a MAC or an IP");
        fuzz::require(peer.mac.empty() || protocol::normalizeMac(peer.mac) == peer.mac, "a trusted MAC is normalised");
    }
    const std::string_view text = fuzz::asText(data, size);
    if (text.find("true") == std::string_view::npos) {
        fuzz::require(!security.requireTrusted && !security.testMode, "a switch is on only for true");
    }
    return 0;
}
