// The protocol helpers every message passes through: trimming, prefix classification, field splitting and
// the word tables. Each result is checked against the rule it implements, read a second way.

#include "fuzz_support.hpp"

#include <sopora/protocol/protocol.hpp>

#include <string>

using namespace sopora;

namespace {

// A fixed set, so the answer doesn't depend on the locale as std::isspace does, and bytes above
// 0x7F are never space.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void checkTrim(std::string_view input) {
    const auto trimmed = protocol::trim(input);
    fuzz::require(trimmed.empty() || (!isSpace(trimmed.front()) && !isSpace(trimmed.back())),
                  "trim leaves no edge space");
    fuzz::require(protocol::trim(trimmed) == trimmed, "trim is idempotent");
    // A view into the input, and only space was cut away.
    const auto offset = static_cast<std::size_t>(trimmed.data() - input.data());
    fuzz::require(trimmed.empty() || offset + trimmed.size() <= input.size(), "trim returns a view into the input");
    // For " a\n" the offset is 1 and the size 1, so the loops look at bytes 0 and 2. The offset is
    // used only when something is left, because an empty view need not point into the input.
    if (!trimmed.empty()) {
        for (std::size_t i = 0; i < offset; ++i) {
            fuzz::require(isSpace(input[i]), "only leading space is cut");
        }
        for (std::size_t i = offset + trimmed.size(); i < input.size(); ++i) {
            fuzz::require(isSpace(input[i]), "only trailing space is cut");
        }
    } else {
        for (const char c : input) {
            fuzz::require(isSpace(c), "an empty result means all space");
        }
    }
}

// Splits, joins again and compares, so a lost, added or reordered byte shows up.
// "SOPR:1.0:subscribe" has two colons and must give three fields.
void checkFields(std::string_view message) {
    const auto fields = protocol::splitFields(message);
    std::string joined;
    std::size_t colons = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fuzz::require(fields[i].find(':') == std::string_view::npos, "no field holds a colon");
        joined += fields[i];
        if (i + 1 < fields.size()) {
            joined += ':';
        }
    }
    for (const char c : message) {
        colons += c == ':' ? 1 : 0;
    }
    // The join alone would accept no fields at all for an empty message; this count demands one
    // empty field there.
    fuzz::require(fields.size() == colons + 1, "one field more than colons");
    fuzz::require(joined == message, "fields joined by colons give the message back");

    const auto parsed = protocol::parsePrefixed(message);
    // The field count alone decides, not the prefix: "a:b:c" must parse too, with version "b" and
    // command "c". Fields after the third don't stop a message from parsing.
    fuzz::require(parsed.has_value() == (fields.size() >= 3), "parsed exactly when there are three fields");
    if (parsed) {
        fuzz::require(parsed->version == fields[1] && parsed->command == fields[2], "parsed fields 1 and 2");
    }
}

// Each check compares two booleans, so a word wrongly accepted fails just like a word wrongly
// refused. The two power tables differ only in the capital letter, and neither may take the
// other's spelling.
void checkWords(std::string_view message) {
    fuzz::require(protocol::isPrefixed(message) == (message.substr(0, 5) == "SOPR:"), "prefix is SOPR:");

    const auto command = protocol::powerActionForCommand(message);
    const bool isCommand = message == "shutdown" || message == "restart" || message == "sleep";
    fuzz::require(command.has_value() == isCommand, "only the three exact words are power commands");
    const auto legacy = protocol::powerActionForLegacy(message);
    const bool isLegacy = message == "Shutdown" || message == "Restart" || message == "Sleep";
    fuzz::require(legacy.has_value() == isLegacy, "only the three exact legacy words are power commands");

    fuzz::require(protocol::isLoopbackIp(message) == (message == "127.0.0.1" || message == "::1"), "loopback");
    const auto normalized = protocol::normalizeIp(message);
    fuzz::require(normalized == message || "::ffff:" + normalized == message || "::FFFF:" + normalized == message,
                  "normalising only drops the mapped prefix");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::asText(data, size);
    checkTrim(input);
    // The later checks get the trimmed view, so " sleep\n" reaches the word tables as "sleep". It
    // points into the fuzzer's buffer and is valid only during this call.
    const auto message = protocol::trim(input);
    checkFields(message);
    checkWords(message);
    return 0;
}
