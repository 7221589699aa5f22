/*
 * Checks how the server turns its configuration file into a port and security settings. One
 * decoder yields a port with an optional log line, the other reads the trust settings from the
 * same text and never depends on the port. Further tests cover where the file is looked for, and
 * then loadPort, which reads that file, decodes it and logs the result. The file tests work in a
 * temporary environment and capture the console in a file.
 */
#include "logging/logger.hpp"
#include "platform/platform.hpp"
#include "server/server.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

namespace sopora::server {
namespace {

using test::IsolatedEnvironment;
using test::ScopedEnv;

constexpr const char* kInvalid = "⚠️ Invalid config file, using default port 8081";

// The table separates three results: a usable port is logged, an unusable one falls back silently,
// and text of the wrong shape falls back with a warning. Integers outside 1 to 65535 are silent,
// so 99999999999 gives no line, but 18446744073709551615 is 2^64 - 1, too big for a signed 64-bit
// integer, and gets the warning. 9000.0 and 9e3 are refused although they equal 9000, and the key
// is case-sensitive.
TEST(ServerConfig, DecodesPortOrFallsBackTo8081) {
    struct Case {
        std::string content;
        int port;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {R"({"port": 9000})", 9000, "📋 Loaded port 9000 from config"},
        {R"({"port":1})", 1, "📋 Loaded port 1 from config"},
        {R"({"port":65535,"theme":"dark"})", 65535, "📋 Loaded port 65535 from config"},
        {"\n  {\"port\" : 8082}\r\n", 8082, "📋 Loaded port 8082 from config"},
        // Valid JSON without a usable port: default, silently.
        {R"({"port": 0})", 8081, std::nullopt},
        {R"({"port": 65536})", 8081, std::nullopt},
        {R"({"port": -5})", 8081, std::nullopt},
        {R"({"port": 99999999999})", 8081, std::nullopt},
        {R"({"port": null})", 8081, std::nullopt},
        {R"({})", 8081, std::nullopt},
        {R"({"Port": 9000})", 8081, std::nullopt},
        {"null", 8081, std::nullopt},
        // Not a config record: default, with the warning.
        {R"({"port": "9000"})", 8081, kInvalid},
        {R"({"port": 9000.0})", 8081, kInvalid},
        {R"({"port": 9e3})", 8081, kInvalid},
        {R"({"port": true})", 8081, kInvalid},
        {R"({"port": [9000]})", 8081, kInvalid},
        {R"({"port": 18446744073709551615})", 8081, kInvalid},
        {"", 8081, kInvalid},
        {"port=9000", 8081, kInvalid},
        {R"({"port": 9000)", 8081, kInvalid},
        {R"({"port": 9000} trailing)", 8081, kInvalid},
        {"[9000]", 8081, kInvalid},
        {"9000", 8081, kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const auto outcome = decodeServerConfig(c.content);
        EXPECT_EQ(outcome.port, c.port);
        EXPECT_EQ(outcome.logLine, c.line);
    }
}

TEST(ServerConfig, SecurityMembersAreReadTolerantlyAndMeanOffWhenMissingOrMalformed) {
    using Peer = protocol::TrustedPeer;
    // The normalised form of a peer: upper-case MAC with colons and an address without spaces. The
    // entry written as 3c-52-82-5a-1f-07 with a padded address must come out equal to this one.
    const Peer pixel{.name = "Pixel", .mac = "3C:52:82:5A:1F:07", .ip = "192.168.1.77"};
    struct Case {
        std::string content;
        SecurityConfig expected;
    };
    const Case cases[] = {
        // What the desktop writes.
        {R"({"port":8081,"requireTrusted":true,"trusted":[{"name":"Pixel","mac":"3C:52:82:5A:1F:07","ip":"192.168.1.77"}],"testMode":false})",
         {.requireTrusted = true, .trusted = {pixel}, .testMode = false}},
        {R"({"port":8081,"requireTrusted":false,"trusted":[],"testMode":true})", {.testMode = true}},
        // An older desktop's file, or none of any use: everything off.
        {R"({"port":8081})", {}},
        {"", {}},
        {"not json", {}},
        {"null", {}},
        {R"([{"requireTrusted":true}])", {}},
        // Wrong types mean off or empty; the port does not matter.
        {R"({"port":"bad","requireTrusted":"true","testMode":1,"trusted":{"name":"Pixel"}})", {}},
        {R"({"requireTrusted":null,"testMode":[true],"trusted":"3C:52:82:5A:1F:07"})", {}},
        {R"({"requireTrusted":true})", {.requireTrusted = true}},
        // Entries: normalised; a bad one is skipped, the others stay.
        {R"({"requireTrusted":true,"trusted":[
             {"name":"Pixel","mac":"3c-52-82-5a-1f-07","ip":" 192.168.1.77 "},
             "Pixel", 7, null, [],
             {"name":"no way to know it","mac":"00:00:00:00:00:00","ip":""},
             {"name":"bad mac, good ip","mac":"3C:52","ip":"::ffff:192.168.1.9"},
             {"name":5,"mac":7,"ip":"192.168.1.10"},
             {"mac":"AA:BB:CC:DD:EE:FF"}
           ]})",
         {.requireTrusted = true,
          .trusted = {pixel, Peer{.name = "bad mac, good ip", .mac = "", .ip = "192.168.1.9"},
                      Peer{.name = "", .mac = "", .ip = "192.168.1.10"},
                      Peer{.name = "", .mac = "AA:BB:CC:DD:EE:FF", .ip = ""}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Compares the whole structure, so a setting left out of the expected value must also have
        // its default.
        EXPECT_EQ(decodeSecurityConfig(c.content), c.expected);
    }
    // The port is read as it always was, whatever sits beside it.
    const auto outcome = decodeServerConfig(cases[0].content);
    EXPECT_EQ(outcome.port, 8081);
    EXPECT_EQ(outcome.logLine, "📋 Loaded port 8081 from config");
}

TEST(ServerConfig, FileLivesUnderProgramDataOrNextToTheExecutable) {
    IsolatedEnvironment env;
    EXPECT_EQ(configFilePath(), env.programData() / "Sopora" / "server_config.json");

    // The path is used without a check, so this test needs a platform that can name its own
    // executable.
    const auto besideExecutable = platform::executablePath()->parent_path() / "server_config.json";
    {
        // An empty variable counts as unset: without this rule the path would start at an empty
        // folder name. Each override has its own block, so the two cases do not overlap.
        ScopedEnv empty("PROGRAMDATA", "");
        EXPECT_EQ(configFilePath(), besideExecutable);
    }
    {
        ScopedEnv unset("PROGRAMDATA", std::nullopt);
        EXPECT_EQ(configFilePath(), besideExecutable);
    }
}

// Runs the whole path from file to console, where the decoder tests above pass text directly. A
// missing file and an out-of-range port both give 8081 without a line; only text that is not a
// configuration warns.
TEST(ServerConfig, LoadPortLogsOnlyWhatItFound) {
    IsolatedEnvironment env;
    const auto file = env.programData() / "Sopora" / "server_config.json";
    const auto console = env.root() / "console.txt";
    struct Case {
        std::optional<std::string> content;  // nullopt: no file
        int port;
        std::string consoleText;  // the line after the timestamp, empty when nothing is logged
    };
    const Case cases[] = {
        {std::nullopt, 8081, ""},
        {R"({"port": 9000})", 9000, "📋 Loaded port 9000 from config"},
        {R"({"port": 70000})", 8081, ""},
        {"not json", 8081, kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.value_or("<no file>"));
        // Clears what the previous case wrote, or the case without a file would read it. Removing
        // a file that does not exist is no error.
        std::filesystem::remove(file);
        if (c.content) {
            test::writeFile(file, *c.content);
        }
        std::FILE* out = std::fopen(console.c_str(), "w");
        {
            // The inner block ends the logger before its stream is closed, and the close flushes
            // the text before it is read back.
            Logger logger(out, out);
            EXPECT_EQ(loadPort(logger), c.port);
        }
        std::fclose(out);
        const auto text = test::readFile(console);
        if (c.consoleText.empty()) {
            EXPECT_EQ(text, "");
        } else {
            // The timestamp takes 20 characters: 10 for the date, a space, 8 for the time and a
            // space. The size is asserted first because substr throws when it starts past the end.
            ASSERT_GE(text.size(), 20u);
            EXPECT_EQ(text.substr(20), c.consoleText + "\n");
        }
    }
}

TEST(ServerConfig, UnreadableConfigIsTreatedAsMissing) {
    IsolatedEnvironment env;
    // A directory where the file should be cannot be read: default port, nothing logged.
    std::filesystem::create_directories(env.programData() / "Sopora" / "server_config.json");
    const auto console = env.root() / "console.txt";
    std::FILE* out = std::fopen(console.c_str(), "w");
    {
        Logger logger(out, out);
        // A failed read must not pass for empty content: the decoder answers an empty text with
        // the warning, and the console check below would then fail.
        EXPECT_EQ(loadPort(logger), 8081);
    }
    std::fclose(out);
    EXPECT_EQ(test::readFile(console), "");
}

}  // namespace
}  // namespace sopora::server
