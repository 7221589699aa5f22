/*
 * Supplies the path conventions of both systems and the parts of HostSystem that are the same on
 * each. The executable's folder comes from two virtual calls, executablePath() and conventions(),
 * so a fake that overrides those steers it too.
 */
#include "platform/host_system.hpp"

#include "sopora/protocol/server_files.hpp"

#include <string_view>

namespace sopora::platform {

namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

QString serverProgramName() {
    return fromUtf8(protocol::kServerProgramName);
}

const PathConventions& windowsConventions() {
    static const PathConventions conventions{QLatin1Char('\\'),
                                             serverProgramName() + fromUtf8(protocol::kWindowsProgramSuffix)};
    return conventions;
}

const PathConventions& linuxConventions() {
    static const PathConventions conventions{QLatin1Char('/'), serverProgramName()};
    return conventions;
}

std::optional<QString> HostSystem::environmentVariable(const QString& name) const {
    const QByteArray key = name.toLocal8Bit();
    // Asked separately so that a variable set to an empty text stays distinct from one that is not
    // set.
    if (!qEnvironmentVariableIsSet(key.constData())) {
        return std::nullopt;
    }
    return qEnvironmentVariable(key.constData());
}

QString HostSystem::executableDirectory() const {
    const QString path = executablePath();
    const qsizetype last = path.lastIndexOf(conventions().separator);
    // "/opt/app/x" gives "/opt/app"; a path without a separator gives an empty text.
    return last < 0 ? QString() : path.left(last);
}

}  // namespace sopora::platform
