/*
 * Searches the raw command line for "--minimized" as plain, case-sensitive text, so "--Minimized"
 * does not count, and answers false when reading it throws.
 */
#include "platform/windows_args.hpp"

#include "platform/host_system.hpp"

namespace sopora {

bool WindowsArgs::hasMinimizedArg() {
    try {
        return containsMinimizedSwitch(_getCommandLine());
    } catch (...) {
        return false;
    }
}

QString WindowsArgs::_getCommandLine() {
    return platform::HostSystem::current().rawCommandLine();
}

bool WindowsArgs::containsMinimizedSwitch(const QString& commandLine) {
    return commandLine.contains(QStringLiteral("--minimized"));
}

}  // namespace sopora
