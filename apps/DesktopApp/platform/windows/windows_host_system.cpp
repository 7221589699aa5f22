/*
 * Answers the host questions on Windows from Qt's application path and the helpers
 * windowsConventions and windowsCommandLine, keeping no state between calls.
 */
#include "platform/windows/windows_host_system.hpp"

#include "platform/os.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace sopora::platform {

const PathConventions& WindowsHostSystem::conventions() const {
    return windowsConventions();
}

QString WindowsHostSystem::executablePath() const {
    const QString path = QCoreApplication::applicationFilePath();
    // canonicalFilePath follows links and is empty when the file cannot be found; the unresolved
    // path then stands in.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return QDir::toNativeSeparators(resolved.isEmpty() ? path : resolved);
}

QString WindowsHostSystem::rawCommandLine() const {
    return windowsCommandLine();
}

}  // namespace sopora::platform
