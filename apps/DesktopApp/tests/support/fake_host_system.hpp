#pragma once
// A HostSystem whose executable lives wherever the test says (usually a temporary install folder) and whose
// raw command line is scripted. Environment variables come from the real environment unless overridden.
// Installs itself as the current host for its lifetime.

#include "platform/host_system.hpp"

#include <QHash>
#include <QTemporaryDir>

#include <optional>
#include <stdexcept>

namespace sopora::testing {

class FakeHostSystem : public platform::HostSystem {
public:
    explicit FakeHostSystem(QString executablePath = QString(),
                            const platform::PathConventions& conventions = platform::linuxConventions());

    const platform::PathConventions& conventions() const override { return _conventions; }
    QString executablePath() const override { return _executablePath; }
    QString rawCommandLine() const override;
    std::optional<QString> environmentVariable(const QString& name) const override;

    void setExecutablePath(QString path) { _executablePath = std::move(path); }
    // nullopt: reading the command line fails.
    void setRawCommandLine(std::optional<QString> line) { _rawCommandLine = std::move(line); }
    // nullopt: the variable is unset, whatever the real environment says.
    void setEnvironmentVariable(const QString& name, std::optional<QString> value) { _environment[name] = value; }

private:
    const platform::PathConventions& _conventions;
    QString _executablePath;
    std::optional<QString> _rawCommandLine = QStringLiteral("sopora_desktop");
    QHash<QString, std::optional<QString>> _environment;
    platform::ScopedHostSystem _installed{*this};
};

// A temporary installation folder "<tmp>/<subPath>" holding the desktop executable's path, with helpers to add
// the standalone marker and server executables. The fake host points at it, and its HOME and XDG_CONFIG_HOME
// at a folder beside it.
class TempInstall {
public:
    explicit TempInstall(const QString& subPath = QStringLiteral("app"));

    QString root() const { return _root.path(); }
    QString directory() const { return _directory; }
    FakeHostSystem& host() { return _host; }

    // Creates a file (and its folders) at `relativePath` inside the install folder.
    void addFile(const QString& relativePath) const;
    void addFolder(const QString& relativePath) const;
    void addMarker() const;
    // The standalone server beside the executable.
    void addServer() const;

private:
    QTemporaryDir _root;
    QString _directory;
    FakeHostSystem _host;
};

}  // namespace sopora::testing
