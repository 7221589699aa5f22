/*
 * Takes protocol messages apart and builds the log lines about them. trim, splitFields and
 * parsePrefixed return views into the caller's text, which must outlive them. Command words and
 * versions from a client enter a log line through clientTextForLog, which limits their length and
 * escapes control characters and broken UTF-8, so that they stay on one line; IP texts are
 * inserted as given. peerFromLogLine reads several of these lines back, so their wording and its
 * parsing must change together.
 */
#include "sopora/protocol/protocol.hpp"

#include <array>

namespace sopora::protocol {

namespace {

// Unlike std::isspace this does not depend on the locale, and it is defined for bytes from 0x80
// up, which are negative where char is signed.
bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Writes exactly two lower-case digits: 0x1B becomes \x1b.
void appendHexEscape(std::string& out, unsigned char byte) {
    static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0f];
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned int codePoint = 0;
    // Leads 0xC0 and 0xC1 could only begin overlong forms and those above 0xF4 only values past
    // U+10FFFF, so they are left out, as are stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // bounds.
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        codePoint = (codePoint << 6) | (cont & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        // For example, E0 80 AF decodes to 0x2F, which needs only one byte.
        return 0;
    }
    return length;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool isPrefixed(std::string_view message) {
    return message.starts_with(kPrefix);
}

// Yields at least one field: an empty message gives one empty field, and "a::b" gives three with
// an empty one in the middle.
std::vector<std::string_view> splitFields(std::string_view message) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const auto colon = message.find(':', start);
        if (colon == std::string_view::npos) {
            fields.push_back(message.substr(start));
            return fields;
        }
        fields.push_back(message.substr(start, colon - start));
        start = colon + 1;
    }
}

// Does not check the prefix itself; decide asks isPrefixed first. In "SOPR:1.0:status:extra" the
// colons are at 4, 8 and 15, so the version is the 3 characters from 5 and the command the 6 from
// 9. Either may come out empty.
std::optional<PrefixedMessage> parsePrefixed(std::string_view message) {
    // Only the first three fields matter; avoid building the whole field list for long messages.
    const auto first = message.find(':');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto second = message.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto third = message.find(':', second + 1);
    const auto commandEnd = third == std::string_view::npos ? message.size() : third;
    return PrefixedMessage{
        .version = message.substr(first + 1, second - first - 1),
        .command = message.substr(second + 1, commandEnd - second - 1),
    };
}

std::optional<PowerAction> powerActionForCommand(std::string_view command) {
    if (command == command::kShutdown) {
        return PowerAction::shutdown;
    }
    if (command == command::kRestart) {
        return PowerAction::restart;
    }
    if (command == command::kSleep) {
        return PowerAction::sleep;
    }
    return std::nullopt;
}

std::optional<PowerAction> powerActionForLegacy(std::string_view message) {
    if (message == legacy::kShutdown) {
        return PowerAction::shutdown;
    }
    if (message == legacy::kRestart) {
        return PowerAction::restart;
    }
    if (message == legacy::kSleep) {
        return PowerAction::sleep;
    }
    return std::nullopt;
}

std::string normalizeIp(std::string_view ip) {
    constexpr std::string_view kMapped = "::ffff:";
    if (ip.size() > kMapped.size() && (ip.starts_with(kMapped) || ip.starts_with("::FFFF:")) &&
        ip.substr(kMapped.size()).find(':') == std::string_view::npos &&
        ip.substr(kMapped.size()).find('.') != std::string_view::npos) {
        ip.remove_prefix(kMapped.size());
    }
    return std::string(ip);
}

bool isLoopbackIp(std::string_view ipText) {
    return ipText == "127.0.0.1" || ipText == "::1";
}

std::string escapeForLog(std::string_view clientText) {
    std::string out;
    out.reserve(clientText.size());
    for (std::size_t i = 0; i < clientText.size();) {
        const auto byte = static_cast<unsigned char>(clientText[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '\r':
                    out += "\\r";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (byte < 0x20 || byte == 0x7F) {
                        appendHexEscape(out, byte);
                    } else {
                        out += static_cast<char>(byte);
                    }
            }
            ++i;
            continue;
        }
        const auto length = utf8SequenceLength(clientText, i);
        // Only the one bad byte is consumed, so a valid character right after it is still
        // recognised.
        if (length == 0) {
            appendHexEscape(out, byte);
            ++i;
            continue;
        }
        // C1 controls (U+0080..U+009F, encoded C2 80..C2 9F) include NEL, which some readers treat as a line end.
        if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(clientText[i + 1]) < 0xA0) {
            // Both bytes are escaped, as NEL shows: C2 85 becomes \xc2\x85.
            appendHexEscape(out, byte);
            appendHexEscape(out, static_cast<unsigned char>(clientText[i + 1]));
        } else {
            out.append(clientText.substr(i, length));
        }
        i += length;
    }
    return out;
}

// The limit counts bytes before escaping; as a byte can grow to the four characters of \xNN, the
// result may be up to four times as long, plus the size note.
std::string clientTextForLog(std::string_view clientText) {
    if (clientText.size() <= kMaxLoggedClientBytes) {
        return escapeForLog(clientText);
    }
    // A cut inside a UTF-8 sequence leaves its first bytes as \xNN escapes, so the line stays valid UTF-8.
    return escapeForLog(clientText.substr(0, kMaxLoggedClientBytes)) + "... (" + std::to_string(clientText.size()) +
           " bytes)";
}

std::string statusCheckLine(std::string_view ip) {
    return std::string(logline::kStatusCheck) + std::string(ip);
}

// peerFromLogLine expects the address directly before the version marker and the closing
// parenthesis at the very end.
std::string deviceConnectedLine(std::string_view ip, std::string_view version) {
    return std::string(logline::kDeviceConnected) + std::string(ip) + std::string(logline::kAppVersion) +
           clientTextForLog(version) + ")";
}

std::string deviceDisconnectedLine(std::string_view ip) {
    return "[-] Device disconnected: " + std::string(ip);
}

std::string_view powerActionWord(PowerAction action) {
    switch (action) {
        case PowerAction::shutdown:
            return "SHUTDOWN";
        case PowerAction::restart:
            return "RESTART";
        case PowerAction::sleep:
            return "SLEEP";
    }
    return {};
}

// Shared by powerRequestLine and peerFromLogLine, so that writer and reader agree on the opening.
std::string_view powerRequestLead(PowerAction action) {
    switch (action) {
        case PowerAction::shutdown:
            return "[POWER] SHUTDOWN requested by ";
        case PowerAction::restart:
            return "[RESTART] RESTART requested by ";
        case PowerAction::sleep:
            return "[SLEEP] SLEEP requested by ";
    }
    return {};
}

// What follows the address must begin with a space, because that is where the reader ends the
// address.
std::string powerRequestLine(PowerAction action, std::string_view ip, bool legacy) {
    std::string line(powerRequestLead(action));
    line += ip;
    if (legacy) {
        line += " (legacy)";
    }
    return line;
}

std::string blockedPowerLine(PowerAction action, std::string_view ip) {
    return std::string(logline::kBlocked) + std::string(powerActionWord(action)) + std::string(logline::kBlockedFrom) +
           std::string(ip) + " (not trusted)";
}

std::string unknownCommandLine(std::string_view word, std::string_view ip) {
    return "[?] Unknown command \"" + clientTextForLog(word) + "\" from " + std::string(ip);
}

}  // namespace sopora::protocol
