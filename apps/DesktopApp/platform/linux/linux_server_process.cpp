#include "platform/linux/linux_server_process.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace sopora::platform {

namespace {

// The kernel keeps at most 15 bytes of a command name.
constexpr qsizetype kCommandNameLength = 15;

QByteArray readProcFile(const QString& pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// An ended process that its parent has not collected yet is no longer running.
bool isZombie(const QString& pid) {
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() && stat.at(close + 2) == 'Z';
}

bool isPid(const QString& name) {
    bool number = false;
    name.toLongLong(&number);
    return number;
}

}  // namespace

LinuxServerProcess::LinuxServerProcess(QString processName) : _processName(std::move(processName)) {}

bool LinuxServerProcess::isNamed(const QString& pid, const QString& processName) {
    const QString command = QString::fromUtf8(readProcFile(pid, "comm")).trimmed();
    bool named = !command.isEmpty() && command == processName.left(kCommandNameLength);
    if (!named) {
        // Unreadable for processes of other users; their command name above is all there is to go on.
        QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        executable.remove(QStringLiteral(" (deleted)"));
        named = !executable.isEmpty() && QFileInfo(executable).fileName() == processName;
    }
    return named && !isZombie(pid);
}

QCoro::Task<bool> LinuxServerProcess::isServerRunning() {
    const QDir proc(QStringLiteral("/proc"));
    if (!proc.exists()) {
        throw std::runtime_error("/proc is not available");
    }
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (isPid(entry) && isNamed(entry, _processName)) {
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<std::optional<ServerProcessBackend::LogRead>> LinuxServerProcess::readLogFrom(QString path,
                                                                                          qint64 position) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        co_return std::nullopt;
    }
    // A file shorter than what was already shown was emptied or replaced: everything in it is new.
    const qint64 from = file.size() < position ? 0 : position;
    if (!file.seek(from)) {
        co_return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // Up to the last LF only: a line (or a character of it) still being written is read whole next time.
    const qsizetype lineEnd = bytes.lastIndexOf('\n') + 1;
    co_return LogRead{QString::fromUtf8(bytes.left(lineEnd)), from + lineEnd};
}

}  // namespace sopora::platform
