#include "sopora/protocol/server_files.hpp"

namespace sopora::protocol {

namespace {

// "/usr/lib/sopora/" and "/usr/lib/./sopora" name the package's folder as well.
bool isInstalledProgramFolder(const std::filesystem::path& folder) {
    auto normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal == std::filesystem::path(kInstalledProgramFolder);
}

}  // namespace

std::filesystem::path effectiveProgramData(const std::filesystem::path& programData,
                                           const std::optional<std::filesystem::path>& executableFolder) {
    if (!programData.empty()) {
        return programData;
    }
    if (executableFolder && isInstalledProgramFolder(*executableFolder)) {
        return kInstalledProgramData;
    }
    return {};
}

std::optional<std::filesystem::path> configFilePath(const std::filesystem::path& programData,
                                                    const std::optional<std::filesystem::path>& executableFolder) {
    if (const auto root = effectiveProgramData(programData, executableFolder); !root.empty()) {
        return root / kDataFolderName / kConfigFileName;
    }
    if (executableFolder) {
        return *executableFolder / kConfigFileName;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> logFolder(const std::filesystem::path& programData,
                                               const std::optional<std::filesystem::path>& home,
                                               const std::optional<std::filesystem::path>& executableFolder) {
    if (const auto root = effectiveProgramData(programData, executableFolder); !root.empty()) {
        return root / kDataFolderName;
    }
    if (home) {
        return *home / kHomeFolderName;
    }
    return std::nullopt;
}

}  // namespace sopora::protocol
