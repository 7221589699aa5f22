#include "sopora/protocol/server_config.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

#include "sopora/protocol/protocol.hpp"

namespace sopora::protocol::config {

namespace {

// A JSON string with only what JSON requires escaped, the rest as UTF-8: what the desktop has always written.
std::string jsonText(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string member(std::string_view key, std::string_view value) {
    return jsonText(key) + ":" + std::string(value);
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string encode(int port, const SecuritySettings& security) {
    std::string text = "{" + member(kPortKey, std::to_string(port));
    text += "," + member(kRequireTrustedKey, flag(security.requireTrusted)) + ",";
    std::string list = "[";
    for (const TrustedPeer& peer : security.trusted) {
        list += (list.size() == 1 ? "" : ",") + std::string("{") + member(kNameKey, jsonText(peer.name)) + "," +
                member(kMacKey, jsonText(peer.mac)) + "," + member(kIpKey, jsonText(peer.ip)) + "}";
    }
    text += member(kTrustedKey, list + "]");
    text += "," + member(kTestModeKey, flag(security.testMode));
    return text + "}";
}

PortOutcome decodePort(std::string_view text) {
    const PortOutcome unusable{PortReading::unusable, kDefaultPort};
    const PortOutcome invalid{PortReading::invalid, kDefaultPort};

    const auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) {
        return invalid;
    }
    // A bare null decodes to an empty record, like an object without "port".
    if (json.is_null()) {
        return unusable;
    }
    if (!json.is_object()) {
        return invalid;
    }
    const nlohmann::json* port = find(json, kPortKey);
    if (port == nullptr || port->is_null()) {
        return unusable;
    }
    // Only a JSON integer is a port: 9000.0, "9000" and true are not.
    if (!port->is_number_integer()) {
        return invalid;
    }
    if (port->is_number_unsigned() &&
        port->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return invalid;
    }
    const auto value = port->get<std::int64_t>();
    if (!isValidPort(value)) {
        return unusable;
    }
    return {PortReading::valid, static_cast<int>(value)};
}

std::optional<SecuritySettings> decodeSecurity(std::string_view text) {
    const auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    const auto isOn = [&](std::string_view key) {
        const nlohmann::json* value = find(json, key);
        return value != nullptr && value->is_boolean() && value->get<bool>();
    };
    const auto textOf = [](const nlohmann::json& object, std::string_view key) {
        const nlohmann::json* value = find(object, key);
        return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
    };
    SecuritySettings security;
    security.requireTrusted = isOn(kRequireTrustedKey);
    security.testMode = isOn(kTestModeKey);
    if (const nlohmann::json* list = find(json, kTrustedKey); list != nullptr && list->is_array()) {
        for (const auto& entry : *list) {
            if (!entry.is_object()) {
                continue;
            }
            TrustedPeer peer{
                .name = textOf(entry, kNameKey),
                .mac = normalizeMac(textOf(entry, kMacKey)).value_or(std::string()),
                .ip = normalizeIp(trim(textOf(entry, kIpKey))),
            };
            if (!peer.mac.empty() || !peer.ip.empty()) {
                security.trusted.push_back(std::move(peer));
            }
        }
    }
    return security;
}

}  // namespace sopora::protocol::config
