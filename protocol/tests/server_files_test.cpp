#include "sopora/protocol/server_files.hpp"

#include <gtest/gtest.h>

namespace p = sopora::protocol;
using std::filesystem::path;

namespace {

std::string text(const std::optional<path>& value) {
    return value ? value->string() : "none";
}

}  // namespace

// An unset PROGRAMDATA reaches these rules as an empty path, as an empty one does.
TEST(ServerFiles, ProgramDataThenPackageFolderThenFallbacks) {
    const path installed("/usr/lib/sopora");
    const path shared("/var/lib/sopora/Sopora");
    struct Case {
        path programData;
        std::optional<path> executableFolder;
        std::optional<path> home;
        std::optional<path> config;
        std::optional<path> logs;
    };
    const Case cases[] = {
        {"/srv/data", path("/opt/sopora"), path("/home/ann"), path("/srv/data/Sopora/server_config.json"),
         path("/srv/data/Sopora")},
        {"/srv/data", std::nullopt, std::nullopt, path("/srv/data/Sopora/server_config.json"),
         path("/srv/data/Sopora")},
        // A PROGRAMDATA also wins over the package's folder.
        {"/srv/data", installed, path("/home/ann"), path("/srv/data/Sopora/server_config.json"),
         path("/srv/data/Sopora")},
        // Installed and no PROGRAMDATA: both files in the shared state folder, with or without a home.
        {"", installed, path("/home/ann"), shared / "server_config.json", shared},
        {"", installed, std::nullopt, shared / "server_config.json", shared},
        {"", path("/usr/lib/sopora/"), path("/home/ann"), shared / "server_config.json", shared},
        {"", path("/usr/lib/./sopora"), path("/home/ann"), shared / "server_config.json", shared},
        // Any other folder is a source build or a copy: beside the executable, and the log under the home.
        {"", path("/opt/sopora"), path("/home/ann"), path("/opt/sopora/server_config.json"), path("/home/ann/.sopora")},
        {"", path("/usr/lib"), path("/home/ann"), path("/usr/lib/server_config.json"), path("/home/ann/.sopora")},
        {"", path("/usr/local/lib/sopora"), path("/home/ann"), path("/usr/local/lib/sopora/server_config.json"),
         path("/home/ann/.sopora")},
        {"", path("usr/lib/sopora"), path("/home/ann"), path("usr/lib/sopora/server_config.json"),
         path("/home/ann/.sopora")},
        // Without the executable's folder an installed program is not recognised.
        {"", std::nullopt, path("/home/ann"), std::nullopt, path("/home/ann/.sopora")},
        {"", path("/opt/sopora"), std::nullopt, path("/opt/sopora/server_config.json"), std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("PROGRAMDATA " + c.programData.string() + " | executable folder " + text(c.executableFolder) +
                     " | home " + text(c.home));
        EXPECT_EQ(p::configFilePath(c.programData, c.executableFolder), c.config);
        EXPECT_EQ(p::logFolder(c.programData, c.home, c.executableFolder), c.logs);
    }
}
