/*
 * Decodes the server's JSON settings from text already read, without throwing on malformed JSON.
 * The port decoder always yields a usable port plus an optional message for the log. The security
 * decoder drops unusable members one by one and refuses the content as a whole only when it is not
 * a JSON object.
 */
#include "server/config.hpp"

#include "sopora/protocol/protocol.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace sopora::server {

ConfigOutcome decodeServerConfig(std::string_view content) {
    // Both fallbacks carry the default port; they differ in that this one is silent and the other
    // warns.
    const ConfigOutcome useDefault{protocol::kDefaultPort, std::nullopt};
    const ConfigOutcome invalid{protocol::kDefaultPort, "⚠️ Invalid config file, using default port " +
                                                            std::to_string(protocol::kDefaultPort)};

    // The last argument turns exceptions off: malformed text gives a discarded value, which has to
    // be checked before any other use.
    const auto json = nlohmann::json::parse(content.begin(), content.end(), nullptr, false);
    if (json.is_discarded()) {
        return invalid;
    }
    // A bare null decodes to an empty record, like an object without "port".
    if (json.is_null()) {
        return useDefault;
    }
    if (!json.is_object()) {
        return invalid;
    }
    ServerConfig config;
    if (const auto port = json.find("port"); port != json.end() && !port->is_null()) {
        // Only a JSON integer is a port: 9000.0, "9000" and true are not.
        if (!port->is_number_integer()) {
            return invalid;
        }
        // This must come before the signed read below, where 18446744073709551615 would wrap to -1
        // and be judged as a different number.
        if (port->is_number_unsigned() &&
            port->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return invalid;
        }
        const auto value = port->get<std::int64_t>();
        // An integer that is no valid port falls back silently, unlike a value of the wrong type,
        // which gives the warning.
        if (!protocol::isValidPort(value)) {
            return useDefault;
        }
        config.Port = static_cast<int>(value);
    }
    if (config.Port == 0) {
        return useDefault;
    }
    return {config.Port, "📋 Loaded port " + std::to_string(config.Port) + " from config"};
}

// Unreadable content gives the default settings; callers that must tell the two apart use
// tryDecodeSecurityConfig.
SecurityConfig decodeSecurityConfig(std::string_view content) {
    return tryDecodeSecurityConfig(content).value_or(SecurityConfig{});
}

std::optional<SecurityConfig> tryDecodeSecurityConfig(std::string_view content) {
    SecurityConfig config;
    const auto json = nlohmann::json::parse(content.begin(), content.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    // A missing member or one of another type counts as false, so "true" in quotes or 1 does not
    // switch a flag on.
    const auto flag = [&](const char* key) {
        const auto member = json.find(key);
        return member != json.end() && member->is_boolean() && member->get<bool>();
    };
    const auto text = [](const nlohmann::json& object, const char* key) {
        const auto member = object.find(key);
        return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
    };
    config.requireTrusted = flag("requireTrusted");
    config.testMode = flag("testMode");
    if (const auto list = json.find("trusted"); list != json.end() && list->is_array()) {
        for (const auto& entry : *list) {
            // One malformed entry is skipped without losing the others in the list.
            if (!entry.is_object()) {
                continue;
            }
            protocol::TrustedPeer peer{
                .name = text(entry, "name"),
                .mac = protocol::normalizeMac(text(entry, "mac")).value_or(std::string()),
                .ip = protocol::normalizeIp(protocol::trim(text(entry, "ip"))),
            };
            // An entry needs a MAC or an IP left after normalising; a name alone cannot identify a
            // phone.
            if (!peer.mac.empty() || !peer.ip.empty()) {
                config.trusted.push_back(std::move(peer));
            }
        }
    }
    return config;
}

// The count appears only when trust is required: with two peers the line ends in "(2 trusted),
// test mode off".
std::string securityChangedLine(const SecurityConfig& security) {
    std::string line = security.requireTrusted
                           ? "🔒 Security settings changed: only trusted phones may switch this PC off (" +
                                 std::to_string(security.trusted.size()) + " trusted)"
                           : "🔓 Security settings changed: every phone may switch this PC off";
    return line + (security.testMode ? ", test mode on" : ", test mode off");
}

}  // namespace sopora::server
