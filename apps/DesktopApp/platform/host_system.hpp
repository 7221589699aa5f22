#pragma once
// What the application takes from the operating system about itself: the running executable, the raw command
// line, environment variables and the path conventions. One implementation per OS, picked at run time; tests
// install a fake with ScopedHostSystem.

#include "platform/seam.hpp"

#include <QChar>
#include <QString>

#include <optional>

namespace sopora::platform {

// How paths are written on an OS: the separator the app joins paths with and the standalone server's file name.
struct PathConventions {
    QChar separator;
    QString serverExecutableName;

    // a, the separator, b: no normalisation, exactly as the paths are compared and shown.
    QString join(const QString& a, const QString& b) const { return a + separator + b; }
};

// The standalone server's program name, the one of protocol/ (its file's name without ".exe").
QString serverProgramName();

const PathConventions& windowsConventions();
const PathConventions& linuxConventions();

class HostSystem : public Seam<HostSystem> {
public:
    virtual ~HostSystem() = default;

    virtual const PathConventions& conventions() const = 0;
    // Absolute path of the running executable with links resolved, in the OS's own separators.
    virtual QString executablePath() const = 0;
    // The process command line exactly as the OS holds it. Throws std::runtime_error when it cannot be read.
    virtual QString rawCommandLine() const = 0;
    // An environment variable, matched by name the way the OS matches names; nullopt when it is not set.
    virtual std::optional<QString> environmentVariable(const QString& name) const;

    // The executable's folder: its path up to, not including, the last separator.
    QString executableDirectory() const;
};

template <>
HostSystem& Seam<HostSystem>::systemDefault();

// Makes a fake the current HostSystem for the life of this object.
using ScopedHostSystem = Seam<HostSystem>::Scoped;

}  // namespace sopora::platform
