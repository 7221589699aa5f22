#include "keystal/services/logger_service.hpp"
#include "platform/auto_start_backend.hpp"
#include "platform/os.hpp"
#include "platform/process_runner.hpp"
#include "platform/server_process_backend.hpp"
#include "platform/wake_system.hpp"
#include "platform/windows/windows_auto_start.hpp"
#include "platform/windows/windows_host_system.hpp"
#include "platform/windows/windows_network_queries.hpp"
#include "platform/windows/windows_power_events.hpp"
#include "platform/windows/windows_server_process.hpp"
#include "platform/windows/windows_wake_system.hpp"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

namespace sopora::platform {

template <>
HostSystem& Seam<HostSystem>::systemDefault() {
    static WindowsHostSystem host;
    return host;
}

template <>
NetworkQueries& Seam<NetworkQueries>::systemDefault() {
    static WindowsNetworkQueries queries(readWindowsNetworkTables);
    return queries;
}

template <>
PowerEvents& Seam<PowerEvents>::systemDefault() {
    static WindowsPowerEvents events;
    return events;
}

template <>
AutoStartBackend& Seam<AutoStartBackend>::systemDefault() {
    static keystal::LoggerService logger;
    static WindowsAutoStart backend(logger);
    return backend;
}

template <>
ServerProcessBackend& Seam<ServerProcessBackend>::systemDefault() {
    static WindowsServerProcess backend;
    return backend;
}

template <>
WakeSystem& Seam<WakeSystem>::systemDefault() {
    static WindowsWakeSystem system;
    return system;
}

QString osName() {
    return QStringLiteral("windows");
}

bool desktopOpensWebAddresses() {
    // The shell always has a handler for web addresses.
    return true;
}

void attachParentConsole() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if ((output == nullptr || output == INVALID_HANDLE_VALUE) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::FILE* console = std::freopen("CONOUT$", "w", stdout);
        static_cast<void>(console);
        ::SetConsoleOutputCP(CP_UTF8);
    }
}

QString programToStart(const QString& program) {
    if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'))) {
        return program;
    }
    // A bare name is a system program, taken from System32 and never looked for on PATH: a folder a user put
    // earlier on it must not choose what an elevated step runs.
    wchar_t buffer[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        throw ProcessError(QStringLiteral("Cannot start %1: the system folder is unknown").arg(program).toStdString());
    }
    const QString system = QString::fromWCharArray(buffer, static_cast<qsizetype>(length));
    // Windows PowerShell has a folder of its own below System32.
    const QString folder =
        program == QLatin1String("powershell") ? system + QStringLiteral("\\WindowsPowerShell\\v1.0") : system;
    return folder + QLatin1Char('\\') + program + QStringLiteral(".exe");
}

bool endingAsksFirst() {
    return false;
}

QString windowsCommandLine() {
    // The text belongs to the process; it is read, never freed.
    const wchar_t* line = ::GetCommandLineW();
    if (line == nullptr) {
        throw std::runtime_error("GetCommandLineW returned no command line");
    }
    return QString::fromWCharArray(line);
}

// The session's end reaches a Windows program as the GUI's end-of-session request, which the caller watches.
void watchEndSignals(QObject& /*owner*/, std::function<void()> /*onEnd*/) {}

void stopWatchingEndSignals() {}

}  // namespace sopora::platform
