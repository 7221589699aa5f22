#pragma once
// The standalone server on Windows: `tasklist` filtered by image name tells whether it runs, and `cmd /d /c type`
// (without the user's AutoRun) prints its log file, which is read whole on every call and cut at the position.

#include "platform/server_process_backend.hpp"

#include <QStringList>

namespace sopora::platform {

class WindowsServerProcess : public ServerProcessBackend {
public:
    static const QString kImageName;

    QCoro::Task<bool> isServerRunning() override;
    // Positions count characters (UTF-16 units) of the file's UTF-8 text as `type` prints it.
    QCoro::Task<std::optional<LogRead>> readLogFrom(QString path, qint64 position) override;

    static QStringList tasklistArguments();
    static QStringList typeArguments(const QString& path);
};

}  // namespace sopora::platform
