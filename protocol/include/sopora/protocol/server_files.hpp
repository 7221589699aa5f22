#pragma once
// Where the standalone server's files live. The server reads its configuration and writes its log there; the
// desktop writes the configuration and follows the log, so both ask these rules. They take the environment's
// values as arguments: each program reads its environment through its own seam.
//
// The Debian package puts both programs in /usr/lib/sopora, where nobody may write. Run from there without a
// PROGRAMDATA, both use /var/lib/sopora in its place: the boot-time unit's state folder, shared through the group
// _sopora with the users who run the desktop app.

#include <filesystem>
#include <optional>
#include <string_view>

namespace sopora::protocol {

// The standalone server's program name, which is also its file's name (with ".exe" on Windows). Written here alone:
// the build names the executable from this line (protocol/CMakeLists.txt).
inline constexpr std::string_view kServerProgramName = "Sopora Server";
inline constexpr std::string_view kWindowsProgramSuffix = ".exe";

inline constexpr std::string_view kConfigFileName = "server_config.json";
inline constexpr std::string_view kLogFileName = "Sopora Server.log";
// The folder under PROGRAMDATA, and the one under the user's home when PROGRAMDATA is not set.
inline constexpr std::string_view kDataFolderName = "Sopora";
inline constexpr std::string_view kHomeFolderName = ".sopora";
// The package's program folder, and what its programs use as PROGRAMDATA when none is set.
inline constexpr std::string_view kInstalledProgramFolder = "/usr/lib/sopora";
inline constexpr std::string_view kInstalledProgramData = "/var/lib/sopora";

// The PROGRAMDATA the rules below go by: `programData` when it is not empty, /var/lib/sopora when it is and
// `executableFolder` is the package's program folder, otherwise empty.
std::filesystem::path effectiveProgramData(const std::filesystem::path& programData,
                                           const std::optional<std::filesystem::path>& executableFolder);

// <PROGRAMDATA>/Sopora/server_config.json when effectiveProgramData is not empty, otherwise server_config.json
// in `executableFolder` (the folder of the standalone server, which is also the desktop app's); nullopt when
// neither is known.
std::optional<std::filesystem::path> configFilePath(const std::filesystem::path& programData,
                                                    const std::optional<std::filesystem::path>& executableFolder);

// <PROGRAMDATA>/Sopora when effectiveProgramData is not empty, otherwise <home>/.sopora (the user's profile
// folder on Windows); nullopt when neither is known. `executableFolder` is the server's folder, which is also the
// desktop app's: without it an installed program is not recognised and the log goes under the home folder.
std::optional<std::filesystem::path> logFolder(const std::filesystem::path& programData,
                                               const std::optional<std::filesystem::path>& home,
                                               const std::optional<std::filesystem::path>& executableFolder = {});

}  // namespace sopora::protocol
