/*
 * Tells where the running program's file is and how it was started, from Qt once an application
 * object exists and from /proc/self otherwise.
 */
#include "platform/linux/linux_host_system.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace sopora::platform {

const PathConventions& LinuxHostSystem::conventions() const {
    return linuxConventions();
}

QString LinuxHostSystem::executablePath() const {
    // applicationFilePath() needs a QCoreApplication; without one, the kernel's link to the
    // running binary serves.
    const QString path = QCoreApplication::instance() != nullptr
                             ? QCoreApplication::applicationFilePath()
                             : QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

QString LinuxHostSystem::rawCommandLine() const {
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read /proc/self/cmdline: " + file.errorString().toStdString());
    }
    QList<QByteArray> parts = file.readAll().split('\0');
    // The kernel ends each argument with NUL, so "a\0b\0" splits into "a", "b" and an empty part,
    // which is dropped here.
    while (!parts.isEmpty() && parts.back().isEmpty()) {
        parts.removeLast();
    }
    QStringList arguments;
    for (const QByteArray& part : parts) {
        arguments.append(QString::fromLocal8Bit(part));
    }
    return arguments.join(QLatin1Char(' '));
}

}  // namespace sopora::platform
