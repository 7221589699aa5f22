#include "server/config.hpp"

#include "sopora/protocol/server_config.hpp"

namespace sopora::server {

ConfigOutcome decodeServerConfig(std::string_view content) {
    const protocol::config::PortOutcome outcome = protocol::config::decodePort(content);
    switch (outcome.reading) {
        case protocol::config::PortReading::valid:
            return {outcome.port, "📋 Loaded port " + std::to_string(outcome.port) + " from config"};
        case protocol::config::PortReading::invalid:
            return {outcome.port, "⚠️ Invalid config file, using default port " + std::to_string(outcome.port)};
        case protocol::config::PortReading::unusable:
            break;
    }
    return {outcome.port, std::nullopt};
}

SecurityConfig decodeSecurityConfig(std::string_view content) {
    return tryDecodeSecurityConfig(content).value_or(SecurityConfig{});
}

std::optional<SecurityConfig> tryDecodeSecurityConfig(std::string_view content) {
    return protocol::config::decodeSecurity(content);
}

std::string securityChangedLine(const SecurityConfig& security) {
    std::string line = security.requireTrusted
                           ? "🔒 Security settings changed: only trusted phones may switch this PC off (" +
                                 std::to_string(security.trusted.size()) + " trusted)"
                           : "🔓 Security settings changed: every phone may switch this PC off";
    return line + (security.testMode ? ", test mode on" : ", test mode off");
}

}  // namespace sopora::server
