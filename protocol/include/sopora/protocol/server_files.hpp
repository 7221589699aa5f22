#pragma once
// Where the standalone server's files live. The server reads its configuration and writes its log there; the
// desktop writes the configuration and follows the log, so both ask these rules. They take the environment's
// values as arguments: each program reads its environment through its own seam.

#include <filesystem>
#include <optional>
#include <string_view>

namespace sopora::protocol {

inline constexpr std::string_view kConfigFileName = "server_config.json";
inline constexpr std::string_view kLogFileName = "Sopora Server.log";
// The folder under PROGRAMDATA, and the one under the user's home when PROGRAMDATA is not set.
inline constexpr std::string_view kDataFolderName = "Sopora";
inline constexpr std::string_view kHomeFolderName = ".sopora";

// <programData>/Sopora/server_config.json when programData is not empty, otherwise server_config.json in
// `executableFolder` (the folder of the standalone server, which is also the desktop app's); nullopt when
// neither is known.
std::optional<std::filesystem::path> configFilePath(const std::filesystem::path& programData,
                                                    const std::optional<std::filesystem::path>& executableFolder);

// <programData>/Sopora when programData is not empty, otherwise <home>/.sopora (the user's profile folder on
// Windows); nullopt when neither is known.
std::optional<std::filesystem::path> logFolder(const std::filesystem::path& programData,
                                               const std::optional<std::filesystem::path>& home);

}  // namespace sopora::protocol
