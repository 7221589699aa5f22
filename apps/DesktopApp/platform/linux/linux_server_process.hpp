#pragma once
// The standalone server on Linux: a scan of /proc for a process of the server's name, whoever started it, and
// the log file read directly from the last position, so a long log costs nothing but its new lines.

#include "platform/server_process_backend.hpp"

namespace sopora::platform {

class LinuxServerProcess : public ServerProcessBackend {
public:
    explicit LinuxServerProcess(QString processName);

    QCoro::Task<bool> isServerRunning() override;
    // Positions are byte offsets in the file.
    QCoro::Task<std::optional<LogRead>> readLogFrom(QString path, qint64 position) override;

    // Whether the process `pid` is a live one named `processName`: its command name, or the file name of its
    // executable (a server started through a link of another name still counts).
    static bool isNamed(const QString& pid, const QString& processName);

private:
    QString _processName;
};

}  // namespace sopora::platform
