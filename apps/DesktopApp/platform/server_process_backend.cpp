#include "platform/server_process_backend.hpp"

#include "platform/linux/linux_server_process.hpp"
#include "platform/windows/windows_server_process.hpp"

namespace sopora::platform {

std::unique_ptr<ServerProcessBackend> makeServerProcessBackend() {
#ifdef Q_OS_WIN
    return std::make_unique<WindowsServerProcess>();
#else
    return std::make_unique<LinuxServerProcess>(linuxConventions().serverExecutableName);
#endif
}

QString serverLogFilePath(const HostSystem& host) {
    const PathConventions& conventions = host.conventions();
    const QString logFileName = QStringLiteral("Sopora Server.log");
    const std::optional<QString> programData = host.environmentVariable(QStringLiteral("PROGRAMDATA"));
    if (programData && !programData->isEmpty()) {
        return conventions.join(conventions.join(*programData, QStringLiteral("Sopora")), logFileName);
    }
    // The server's own rule for the home folder of the OS it runs on.
    const bool windows = conventions.separator == QLatin1Char('\\');
    const std::optional<QString> home =
        host.environmentVariable(windows ? QStringLiteral("USERPROFILE") : QStringLiteral("HOME"));
    if (!home || home->isEmpty()) {
        return {};
    }
    return conventions.join(conventions.join(*home, QStringLiteral(".sopora")), logFileName);
}

}  // namespace sopora::platform
