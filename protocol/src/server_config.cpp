/*
 * Writes the server settings as compact JSON and reads them back. encode assembles the text by
 * hand, which fixes the order of the keys. decodePort and decodeSecurity each parse the whole text
 * without exceptions and judge it separately, so an unacceptable port does not cost the security
 * settings. Values of the wrong JSON type are not converted: a port is then reported invalid, a
 * switch reads as off and a text as empty.
 */
#include "sopora/protocol/server_config.hpp"

#include "sopora/protocol/protocol.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace sopora::protocol::config {

namespace {

// A JSON string with only what JSON requires escaped, the rest as UTF-8: what the desktop has always written.
std::string jsonText(std::string_view text) {
    // With the replace handler, invalid UTF-8 in a name becomes U+FFFD; the default handler would
    // throw.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string_view flag(bool value) {
    return value ? "true" : "false";
}

// `"key":value` appended to `text`. Built by appending only: GCC 12 warns falsely about the temporaries of
// `"," + text` at -O3.
void appendMember(std::string& text, std::string_view key, std::string_view value) {
    text += jsonText(key);
    text += ':';
    text += value;
}

// The result points into the object, so the parsed document must stay alive while it is used.
const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string encode(int port, const SecuritySettings& security) {
    std::string list = "[";
    for (const TrustedPeer& peer : security.trusted) {
        // The list starts as "[", so a size above 1 means that an entry has already been written.
        if (list.size() > 1) {
            list += ',';
        }
        list += '{';
        appendMember(list, kNameKey, jsonText(peer.name));
        list += ',';
        appendMember(list, kMacKey, jsonText(peer.mac));
        list += ',';
        appendMember(list, kIpKey, jsonText(peer.ip));
        list += '}';
    }
    list += ']';
    std::string text = "{";
    appendMember(text, kPortKey, std::to_string(port));
    text += ',';
    appendMember(text, kRequireTrustedKey, flag(security.requireTrusted));
    text += ',';
    appendMember(text, kTrustedKey, list);
    text += ',';
    appendMember(text, kTestModeKey, flag(security.testMode));
    text += '}';
    return text;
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
    // Must come before the signed read, where 18446744073709551615 would turn into -1. Integers
    // too large even for 64 unsigned bits are parsed as floating point and have already failed the
    // integer test.
    if (port->is_number_unsigned() &&
        port->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return invalid;
    }
    const auto value = port->get<std::int64_t>();
    // Checked at 64 bits, before narrowing: cut to 32 bits, 4294976296 would pass for 9000.
    if (!isValidPort(value)) {
        return unusable;
    }
    return {PortReading::valid, static_cast<int>(value)};
}

// Gives nullopt only when the text is not a JSON object, a bare null included; missing members
// leave both switches off and the list empty.
std::optional<SecuritySettings> decodeSecurity(std::string_view text) {
    const auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    // Only a JSON true switches on; "true" and 1 count as off.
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
            // A malformed MAC becomes empty instead of dropping the entry, since the IP may still
            // identify the peer.
            TrustedPeer peer{
                .name = textOf(entry, kNameKey),
                .mac = normalizeMac(textOf(entry, kMacKey)).value_or(std::string()),
                .ip = normalizeIp(trim(textOf(entry, kIpKey))),
            };
            // A name alone identifies nobody, so an entry with neither address is left out.
            if (!peer.mac.empty() || !peer.ip.empty()) {
                security.trusted.push_back(std::move(peer));
            }
        }
    }
    return security;
}

}  // namespace sopora::protocol::config
