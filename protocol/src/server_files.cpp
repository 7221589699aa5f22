/*
 * Picks the places of the config file and the log folder: under the program data folder if one is
 * given, else in the fallback folder, else nowhere. It only builds paths and does not touch the
 * disk.
 */
#include "sopora/protocol/server_files.hpp"

namespace sopora::protocol {

std::optional<std::filesystem::path> configFilePath(const std::filesystem::path& programData,
                                                    const std::optional<std::filesystem::path>& executableFolder) {
    if (!programData.empty()) {
        return programData / kDataFolderName / kConfigFileName;
    }
    if (executableFolder) {
        // Directly beside the executable, without the data subfolder.
        return *executableFolder / kConfigFileName;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> logFolder(const std::filesystem::path& programData,
                                               const std::optional<std::filesystem::path>& home) {
    if (!programData.empty()) {
        return programData / kDataFolderName;
    }
    if (home) {
        return *home / kHomeFolderName;
    }
    return std::nullopt;
}

}  // namespace sopora::protocol
