// The configuration file both programs share: the bytes the desktop writes, and what the server reads from them
// and from the files earlier versions wrote.

#include "sopora/protocol/server_config.hpp"

#include <gtest/gtest.h>

namespace config = sopora::protocol::config;
using config::PortReading;
using config::SecuritySettings;
using sopora::protocol::TrustedPeer;

namespace {

// The MAC is already upper case with colons, the form decodeSecurity produces, so it survives the
// round trip below unchanged.
const TrustedPeer kPixel{.name = "Pixel", .mac = "3C:52:82:5A:1F:07", .ip = "192.168.1.77"};

// Comparing the whole string fixes member order, the absence of spaces and the escapes. Decoding
// the same text then ties the writer to both readers.
TEST(ServerConfigFile, IsWrittenByteForByteAsTheDesktopAlwaysWroteIt) {
    struct Case {
        const char* name;
        int port;
        SecuritySettings security;
        std::string expected;
    };
    const Case cases[] = {
        {"a fresh installation", 8081, {}, R"({"port":8081,"requireTrusted":false,"trusted":[],"testMode":false})"},
        {"trusted phones",
         9000,
         {.requireTrusted = true,
          .trusted = {kPixel, {.name = "Say \"hi\"", .mac = "", .ip = "192.168.1.9"}},
          .testMode = false},
         R"({"port":9000,"requireTrusted":true,"trusted":[{"name":"Pixel","mac":"3C:52:82:5A:1F:07",)"
         R"("ip":"192.168.1.77"},{"name":"Say \"hi\"","mac":"","ip":"192.168.1.9"}],"testMode":false})"},
        // Only what JSON requires is escaped, control characters in lower-case hex; the rest stays UTF-8.
        {"names that need escaping",
         65535,
         {.requireTrusted = false,
          .trusted = {{.name = "a\\b/c\x01\x1f\x7f\n\t\b\f\r é 中 😀", .mac = "", .ip = "::1"}},
          .testMode = true},
         "{\"port\":65535,\"requireTrusted\":false,\"trusted\":[{\"name\":"
         "\"a\\\\b/c\\u0001\\u001f\x7f\\n\\t\\b\\f\\r é 中 😀\",\"mac\":\"\",\"ip\":\"::1\"}],\"testMode\":true}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = config::encode(c.port, c.security);
        EXPECT_EQ(text, c.expected);
        // And the server reads back what was written.
        EXPECT_EQ(config::decodePort(text).port, c.port);
        // decodeSecurity returns an optional, so this fails both for a wrong value and for a text
        // it could not read.
        EXPECT_EQ(config::decodeSecurity(text), c.security);
    }
}

// Two kinds of failure are kept apart. A port that is missing, null or an integer out of range,
// such as 0 or 65536, reads as unusable, and so does a document that is just null. Text that is
// empty, an array at the top, or a port of the wrong type reads as invalid; 9000.0 falls here
// although its value is whole, and so does 18446744073709551615, which exceeds a signed 64-bit
// integer.
TEST(ServerConfigFile, ThePortIsAStrictJsonIntegerFrom1To65535) {
    struct Case {
        const char* text;
        PortReading reading;
        int port;
    };
    const Case cases[] = {
        // Files earlier desktops wrote: the port alone, then the security members after it.
        {R"({"port":9000})", PortReading::valid, 9000},
        {R"({"port":9001,"requireTrusted":false,"trusted":[],"testMode":false})", PortReading::valid, 9001},
        {"\n  {\"port\" : 8082}\r\n", PortReading::valid, 8082},
        {R"({"port": 0})", PortReading::unusable, 8081},
        {R"({"port": 65536})", PortReading::unusable, 8081},
        {R"({"port": -5})", PortReading::unusable, 8081},
        {R"({"port": null})", PortReading::unusable, 8081},
        {R"({"Port": 9000})", PortReading::unusable, 8081},
        {"null", PortReading::unusable, 8081},
        {R"({"port": "9000"})", PortReading::invalid, 8081},
        {R"({"port": 9000.0})", PortReading::invalid, 8081},
        {R"({"port": true})", PortReading::invalid, 8081},
        {R"({"port": 18446744073709551615})", PortReading::invalid, 8081},
        {"", PortReading::invalid, 8081},
        {"[9000]", PortReading::invalid, 8081},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const config::PortOutcome outcome = config::decodePort(c.text);
        EXPECT_EQ(outcome.reading, c.reading);
        // The port is compared for failed readings too: it is then 8081, so a caller gets a usable
        // number whatever the reading says.
        EXPECT_EQ(outcome.port, c.port);
    }
}

TEST(ServerConfigFile, SecurityMembersAreReadOnTheirOwnAndNormalised) {
    // Absent members mean default settings, not nullopt.
    EXPECT_EQ(config::decodeSecurity(R"({"port":9000})"), SecuritySettings{}) << "a file of an older desktop";
    // The bad port does not stop the security members from being read. The first entry's MAC
    // changes from hyphens and lower case to colons and upper case. The number 7 and the entry
    // with neither MAC nor address are dropped without losing the rest of the list, and testMode
    // stays false because 1 is not a JSON boolean.
    EXPECT_EQ(
        config::decodeSecurity(R"({"port":"bad","requireTrusted":true,"trusted":[{"mac":"3c-52-82-5a-1f-07"},)"
                               R"(7,{"name":"none"}],"testMode":1})"),
        (SecuritySettings{.requireTrusted = true, .trusted = {{.name = "", .mac = "3C:52:82:5A:1F:07", .ip = ""}}}));
    // Text that is not JSON, or whose top level is an array, gives nullopt, which a caller can
    // tell apart from an object that merely lacks the members.
    EXPECT_EQ(config::decodeSecurity("not json"), std::nullopt);
    EXPECT_EQ(config::decodeSecurity("[]"), std::nullopt);
}

}  // namespace
