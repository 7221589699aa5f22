#include "platform/host_system.hpp"

#include "platform/linux/linux_host_system.hpp"
#include "platform/windows/windows_host_system.hpp"

namespace sopora::platform {

const PathConventions& windowsConventions() {
    static const PathConventions conventions{QLatin1Char('\\'), QStringLiteral("Sopora Server.exe")};
    return conventions;
}

const PathConventions& linuxConventions() {
    static const PathConventions conventions{QLatin1Char('/'), QStringLiteral("Sopora Server")};
    return conventions;
}

std::optional<QString> HostSystem::environmentVariable(const QString& name) const {
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) {
        return std::nullopt;
    }
    return qEnvironmentVariable(key.constData());
}

QString HostSystem::executableDirectory() const {
    const QString path = executablePath();
    const qsizetype last = path.lastIndexOf(conventions().separator);
    return last < 0 ? QString() : path.left(last);
}

template <>
HostSystem& Seam<HostSystem>::systemDefault() {
#ifdef Q_OS_WIN
    static WindowsHostSystem host;
#else
    static LinuxHostSystem host;
#endif
    return host;
}

}  // namespace sopora::platform
