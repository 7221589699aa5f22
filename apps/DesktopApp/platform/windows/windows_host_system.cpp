#include "platform/windows/windows_host_system.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace sopora::platform {

const PathConventions& WindowsHostSystem::conventions() const {
    return windowsConventions();
}

QString WindowsHostSystem::executablePath() const {
    const QString path = QCoreApplication::applicationFilePath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return QDir::toNativeSeparators(resolved.isEmpty() ? path : resolved);
}

QString WindowsHostSystem::rawCommandLine() const {
#ifdef Q_OS_WIN
    // The text belongs to the process; it is read, never freed.
    const wchar_t* line = ::GetCommandLineW();
    if (line == nullptr) {
        throw std::runtime_error("GetCommandLineW returned no command line");
    }
    return QString::fromWCharArray(line);
#else
    throw std::runtime_error("the Windows command line is only available on Windows");
#endif
}

}  // namespace sopora::platform
