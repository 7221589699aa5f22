#pragma once
// What the server supervisor needs from the operating system about the standalone server: whether a process of
// its image name runs (whoever started it) and the new lines of its log file. One backend per OS, picked at run
// time; the Windows one only starts programs and is exercised everywhere with a fake runner.

#include "platform/host_system.hpp"
#include "platform/seam.hpp"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace sopora::platform {

class ServerProcessBackend : public Seam<ServerProcessBackend> {
public:
    // Complete lines of the log file read from a position, and the position after them.
    struct LogRead {
        QString text;
        qint64 position = 0;
    };

    virtual ~ServerProcessBackend() = default;

    // Whether a server process runs. Throws when the process table cannot be asked.
    virtual QCoro::Task<bool> isServerRunning() = 0;

    // The complete lines (each with its LF) that follow `position`, and the position after the last of them; a
    // line still being written waits for the next read. A file that has become shorter than `position` (emptied
    // or replaced) is read from its beginning. nullopt when the file cannot be read this time. Positions are
    // the backend's own; only a position it returned, or 0, is passed back.
    virtual QCoro::Task<std::optional<LogRead>> readLogFrom(QString path, qint64 position) = 0;
};

// The running OS's backend.
template <>
ServerProcessBackend& Seam<ServerProcessBackend>::systemDefault();
using ScopedServerProcessBackend = Seam<ServerProcessBackend>::Scoped;

// Where the standalone server writes its log: PROGRAMDATA/Sopora when PROGRAMDATA is set and not empty, else
// the ".sopora" folder of the user's home (HOME, or USERPROFILE on Windows); the file "Sopora Server.log".
// Empty when neither folder can be named, as the server then keeps no file either.
QString serverLogFilePath(const HostSystem& host);

}  // namespace sopora::platform
