#include "platform/server_process_backend.hpp"

#include "sopora/protocol/server_files.hpp"

#include <filesystem>

namespace sopora::platform {

QString serverLogFilePath(const HostSystem& host) {
    // The server's own rule, with the home folder of the OS it runs on.
    const bool windows = host.conventions().separator == QLatin1Char('\\');
    const QString programData = host.environmentVariable(QStringLiteral("PROGRAMDATA")).value_or(QString());
    const QString home =
        host.environmentVariable(windows ? QStringLiteral("USERPROFILE") : QStringLiteral("HOME")).value_or(QString());
    const QString executableFolder = host.executableDirectory();
    const auto optionalPath = [](const QString& text) {
        return text.isEmpty() ? std::nullopt : std::optional(std::filesystem::path(text.toStdU16String()));
    };
    // The server lies beside the desktop app, so the desktop's folder stands for the server's.
    const auto folder = protocol::logFolder(std::filesystem::path(programData.toStdU16String()), optionalPath(home),
                                            optionalPath(executableFolder));
    if (!folder) {
        return {};
    }
    return QString::fromStdU16String((*folder / protocol::kLogFileName).u16string());
}

}  // namespace sopora::platform
