/*
 * Pins where the configuration file and the logs go: a Sopora folder under PROGRAMDATA when that
 * is set, otherwise the fallback folder, and nowhere when both are missing.
 */
#include "sopora/protocol/server_files.hpp"

#include <gtest/gtest.h>

namespace p = sopora::protocol;
using std::filesystem::path;

TEST(ServerFiles, ProgramDataWinsOverTheFallbacks) {
    struct Case {
        path programData;
        std::optional<path> fallback;  // executable folder, home
        std::optional<path> config;
        std::optional<path> logs;
    };
    // The two layouts differ: under PROGRAMDATA both share the Sopora folder, while the fallback
    // holds the file directly and the logs in .sopora.
    const Case cases[] = {
        {"/srv/data", path("/opt/sopora"), path("/srv/data/Sopora/server_config.json"), path("/srv/data/Sopora")},
        {"/srv/data", std::nullopt, path("/srv/data/Sopora/server_config.json"), path("/srv/data/Sopora")},
        // An empty PROGRAMDATA counts as unset.
        {"", path("/opt/sopora"), path("/opt/sopora/server_config.json"), path("/opt/sopora/.sopora")},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.programData.string() + " | " + (c.fallback ? c.fallback->string() : "none"));
        EXPECT_EQ(p::configFilePath(c.programData, c.fallback), c.config);
        EXPECT_EQ(p::logFolder(c.programData, c.fallback), c.logs);
    }
}
