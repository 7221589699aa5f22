/*
 * Pins the text side of the protocol: how a message is trimmed, split and classified, which words
 * name a power action, and how addresses and client text appear in log lines. A message counts as
 * prefixed by its start alone, and parsing then decides whether it has enough fields. Text from a
 * client is cut to a byte limit and escaped before it enters a log line. The expected log texts
 * are exact, so a change of wording shows up here.
 */
#include "sopora/protocol/protocol.hpp"

#include <gtest/gtest.h>

namespace p = sopora::protocol;

TEST(Protocol, TrimRemovesAsciiWhiteSpaceAtBothEnds) {
    EXPECT_EQ(p::trim("  \tSOPR:1.0:status\r\n"), "SOPR:1.0:status");
    EXPECT_EQ(p::trim(" \r\n\t "), "");
    EXPECT_EQ(p::trim("a b"), "a b");
}

// One message with the expected result of both steps, isPrefixed and then parsePrefixed. An empty
// version or command is a valid parse, unlike a nullopt version: "SOPR:1.0:" has three fields and
// parses with an empty command, while "SOPR:status" has two and does not parse.
struct ClassifyCase {
    std::string_view message;
    bool prefixed;
    std::optional<std::string_view> version;  // nullopt: format error
    std::string_view command;
};

TEST(Protocol, ClassifiesAndParsesMessages) {
    const ClassifyCase cases[] = {
        {"SOPR:1.0:status", true, "1.0", "status"},
        {"SOPR::status", true, "", "status"},
        {"SOPR:status", true, std::nullopt, ""},
        {"SOPR:", true, std::nullopt, ""},
        {"SOPR:1.0:status:extra:fields", true, "1.0", "status"},
        {"SOPR:1.0:", true, "1.0", ""},
        // Two messages in one read run together: field 2 swallows the start of the second.
        {"SOPR:1.0:subscribeSOPR:1.0:shutdown", true, "1.0", "subscribeSOPR"},
        {"sopr:1.0:status", false, std::nullopt, ""},
        {"SOPR", false, std::nullopt, ""},
        {"checkServerStatus", false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message));
        EXPECT_EQ(p::isPrefixed(c.message), c.prefixed);
        // Rows without the prefix stop here, so their version and command columns are not
        // compared.
        if (!c.prefixed) {
            continue;
        }
        const auto parsed = p::parsePrefixed(c.message);
        // Once both sides agree, a parsed message guarantees that *c.version below holds a value.
        ASSERT_EQ(parsed.has_value(), c.version.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->version, *c.version);
            EXPECT_EQ(parsed->command, c.command);
        }
    }
}

TEST(Protocol, SplitKeepsEmptyFields) {
    // Three colons give four fields, the empty ones included; dropping empty fields would move the
    // command into the place of the version.
    EXPECT_EQ(p::splitFields("SOPR::status:"), (std::vector<std::string_view>{"SOPR", "", "status", ""}));
    EXPECT_EQ(p::splitFields("abc"), (std::vector<std::string_view>{"abc"}));
}

// The two vocabularies differ in case: current commands are lower case, legacy words are
// capitalised, and neither lookup takes the other's spelling. "Sleep " shows that the legacy
// lookup does not trim, so white space has to be gone before the call.
TEST(Protocol, PowerWordsAreCaseSensitive) {
    EXPECT_EQ(p::powerActionForCommand("shutdown"), p::PowerAction::shutdown);
    EXPECT_EQ(p::powerActionForCommand("sleep"), p::PowerAction::sleep);
    EXPECT_EQ(p::powerActionForCommand("Shutdown"), std::nullopt);
    EXPECT_EQ(p::powerActionForLegacy("Restart"), p::PowerAction::restart);
    EXPECT_EQ(p::powerActionForLegacy("restart"), std::nullopt);
    EXPECT_EQ(p::powerActionForLegacy("Sleep "), std::nullopt);
}

TEST(Protocol, MappedIpv4IsShownDotted) {
    EXPECT_EQ(p::normalizeIp("::ffff:127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(p::normalizeIp("::ffff:192.168.1.20"), "192.168.1.20");
    EXPECT_EQ(p::normalizeIp("::1"), "::1");
    EXPECT_EQ(p::normalizeIp("fe80::ffff:1"), "fe80::ffff:1");
    EXPECT_TRUE(p::isLoopbackIp("127.0.0.1"));
    EXPECT_TRUE(p::isLoopbackIp("::1"));
    EXPECT_FALSE(p::isLoopbackIp("::ffff:127.0.0.1"));
    EXPECT_FALSE(p::isLoopbackIp("127.0.0.2"));
}

TEST(Protocol, EscapeKeepsOneEventOnOneLine) {
    // The case starting with a zero byte passes its length, 3, because a string_view built from a
    // plain literal would end at that byte. The C1 control is well-formed UTF-8 and is escaped all
    // the same, so validity alone does not let a character through.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"a\nb", "a\\nb"},
        {"x\r\n2025/01/31 09:05:07 Stop requested via TCP", "x\\r\\n2025/01/31 09:05:07 Stop requested via TCP"},
        {std::string_view("\0\x1b\x7f", 3), "\\x00\\x1b\\x7f"},
        {"caf\xc3\xa9 \xf0\x9f\x9a\x80", "caf\xc3\xa9 \xf0\x9f\x9a\x80"},  // valid UTF-8 stays
        {"\xff\xc3", "\\xff\\xc3"},                                        // invalid bytes escaped
        {"nel\xc2\x85", "nel\\xc2\\x85"},                                  // C1 control
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                               // surrogate
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(p::escapeForLog(in), out);
    }
}

TEST(Protocol, LogTexts) {
    EXPECT_EQ(p::statusCheckLine("10.0.0.2"), "[STATUS] Check from 10.0.0.2");
    EXPECT_EQ(p::deviceConnectedLine("10.0.0.2", "1.4"), "[+] Device connected: 10.0.0.2 (app v1.4)");
    EXPECT_EQ(p::deviceDisconnectedLine("::1"), "[-] Device disconnected: ::1");
    EXPECT_EQ(p::powerRequestLine(p::PowerAction::shutdown, "1.2.3.4", false), "[POWER] SHUTDOWN requested by 1.2.3.4");
    // The last argument adds the "(legacy)" suffix; the bracketed tag depends on the action, with
    // [POWER] standing for shutdown.
    EXPECT_EQ(p::powerRequestLine(p::PowerAction::restart, "1.2.3.4", true),
              "[RESTART] RESTART requested by 1.2.3.4 (legacy)");
    EXPECT_EQ(p::powerRequestLine(p::PowerAction::sleep, "1.2.3.4", false), "[SLEEP] SLEEP requested by 1.2.3.4");
    EXPECT_EQ(p::unknownCommandLine("dance\n", "1.2.3.4"), "[?] Unknown command \"dance\\n\" from 1.2.3.4");
}

TEST(Protocol, ClientTextInALogLineIsBounded) {
    const std::string atLimit(p::kMaxLoggedClientBytes, 'a');
    const std::string flood(64 * 1024, 'a');
    // "é" is two bytes; the cut falls between them.
    const std::string splitSequence = std::string(p::kMaxLoggedClientBytes - 1, 'a') + "\xc3\xa9";
    // Text of exactly 256 bytes stays whole; one byte more adds a marker with the original length,
    // 256 + 1 = 257. In the split case 255 + 2 = 257, and the cut keeps only the first byte of
    // "é". That byte appears as \xc3, so the cut comes before the escaping and the limit counts
    // raw bytes, not escaped ones.
    const std::pair<std::string, std::string> cases[] = {
        {atLimit, atLimit},
        {atLimit + "b", atLimit + "... (257 bytes)"},
        {flood, atLimit + "... (65536 bytes)"},
        {splitSequence, std::string(p::kMaxLoggedClientBytes - 1, 'a') + "\\xc3... (257 bytes)"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(p::clientTextForLog(in), out);
    }
    // The closing quote and the peer address follow the marker, so a flood cannot push them out of
    // the line.
    EXPECT_EQ(p::unknownCommandLine(flood, "1.2.3.4"),
              "[?] Unknown command \"" + atLimit + "... (65536 bytes)\" from 1.2.3.4");
    EXPECT_EQ(p::deviceConnectedLine("1.2.3.4", flood),
              "[+] Device connected: 1.2.3.4 (app v" + atLimit + "... (65536 bytes))");
}
