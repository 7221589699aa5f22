/*
 * Answers questions about the host from values a test sets, and builds a throwaway install folder
 * for such a host to point at. TempInstall's constructor makes the folder, then gives its own host
 * the executable path and the home variables below the same temporary root. The add helpers later
 * create empty files or folders under that directory.
 */
#include "fake_host_system.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace sopora::testing {

FakeHostSystem::FakeHostSystem(QString executablePath, const platform::PathConventions& conventions)
    : _conventions(conventions), _executablePath(std::move(executablePath)) {}

QString FakeHostSystem::rawCommandLine() const {
    // A missing value means the read fails; an empty string is still a value and is returned.
    if (!_rawCommandLine) {
        throw std::runtime_error("the command line cannot be read");
    }
    return *_rawCommandLine;
}

std::optional<QString> FakeHostSystem::environmentVariable(const QString& name) const {
    const auto it = _environment.constFind(name);
    // A found entry decides even when it holds nullopt, which hides a variable that is set in the
    // real environment.
    if (it != _environment.cend()) {
        return *it;
    }
    return platform::HostSystem::environmentVariable(name);
}

TempInstall::TempInstall(const QString& subPath) {
    if (!_root.isValid()) {
        throw std::runtime_error("cannot create a temporary install folder");
    }
    // The canonical form, so that paths compare equal to what the app resolves.
    _directory = QFileInfo(_root.path()).canonicalFilePath() + QLatin1Char('/') + subPath;
    QDir().mkpath(_directory);
    // This sets a path and creates no file there; a test that needs one calls addFile().
    _host.setExecutablePath(_directory + QStringLiteral("/sopora_desktop"));
    // Auto-start entries written during the test stay in it instead of reaching later tests.
    const QString home = QFileInfo(_root.path()).canonicalFilePath() + QStringLiteral("/home");
    _host.setEnvironmentVariable(QStringLiteral("HOME"), home);
    _host.setEnvironmentVariable(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
}

void TempInstall::addFile(const QString& relativePath) const {
    const QString path = _directory + QLatin1Char('/') + relativePath;
    // QFile creates no folders, so "a/b.txt" needs "a" made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot create " + path.toStdString());
    }
}

void TempInstall::addFolder(const QString& relativePath) const {
    QDir().mkpath(_directory + QLatin1Char('/') + relativePath);
}

void TempInstall::addMarker() const {
    addFile(QStringLiteral("standalone.mode"));
}

void TempInstall::addServer() const {
    addFile(platform::linuxConventions().serverExecutableName);
}

}  // namespace sopora::testing
