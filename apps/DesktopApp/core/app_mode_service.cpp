/*
 * Decides whether the application runs embedded or standalone, and finds the server executable.
 * Standalone needs both a marker file in the application's own directory and a server; anything
 * else means embedded. init() stores the mode that _detect() works out, while the path lookups
 * search the disk anew on each call and do not depend on init().
 */
#include "core/app_mode_service.hpp"

#include "keystal/services/logger_service.hpp"

#include <QFileInfo>

namespace sopora {

namespace {
const QString kTag = QStringLiteral("AppModeService");

// False for a missing path and for a directory; a symbolic link counts by its target.
bool isFile(const QString& path) {
    return QFileInfo(path).isFile();
}
}  // namespace

const QString AppModeService::kMarkerFileName = QStringLiteral("standalone.mode");

AppModeService::AppModeService(keystal::LoggerService& logger) : _logger(logger) {}

// The given path replaces the search, and an empty optional then means that there is no server.
// _serverPathGiven tells that case from the constructor that leaves the search to _detect().
AppModeService::AppModeService(keystal::LoggerService& logger, std::optional<QString> serverPath)
    : _logger(logger), _serverPathGiven(true), _serverPath(std::move(serverPath)) {}

std::optional<QString> AppModeService::locateServer(const platform::HostSystem& host) {
    return _resolveServerPath(host.executableDirectory(), host.conventions());
}

QString AppModeService::expectedServerPath(const platform::HostSystem& host) {
    return expectedServerPath(host, locateServer(host));
}

// With no server found, this falls back to the first place searched, so the result may name a file
// that does not exist.
QString AppModeService::expectedServerPath(const platform::HostSystem& host, const std::optional<QString>& found) {
    const platform::PathConventions& conventions = host.conventions();
    return found.value_or(conventions.join(host.executableDirectory(), conventions.serverExecutableName));
}

QCoro::Task<void> AppModeService::init() {
    _mode = _detect();
    _logger.log(QStringLiteral("✅ AppModeService initialized (mode: ") + operationModeName(_mode) + QLatin1Char(')'),
                kTag, keystal::LogLevel::success);
    co_return;
}

OperationMode AppModeService::_detect() {
    const platform::HostSystem& host = platform::HostSystem::current();
    const QString directory = host.executableDirectory();
    if (!isFile(host.conventions().join(directory, kMarkerFileName))) {
        return OperationMode::embedded;
    }
    // A given path is taken as it is, without a check that the file exists.
    const std::optional<QString> server = _serverPathGiven ? _serverPath : _resolveServerPath(directory);
    if (server) {
        return OperationMode::standalone;
    }
    _logger.log(QStringLiteral("⚠️ Marker file found but server exe missing, falling back to embedded"), kTag,
                keystal::LogLevel::warning);
    return OperationMode::embedded;
}

std::optional<QString> AppModeService::_resolveServerPath(const QString& directory) {
    return _resolveServerPath(directory, platform::HostSystem::current().conventions());
}

std::optional<QString> AppModeService::_resolveServerPath(const QString& directory,
                                                          const platform::PathConventions& conventions) {
    // The first match wins, so a server beside the application is preferred to one in the
    // subfolder.
    for (const QString& candidate : _serverPathCandidates(directory, conventions)) {
        if (isFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

QStringList AppModeService::_serverPathCandidates(const QString& directory,
                                                  const platform::PathConventions& conventions) {
    const QString server = QStringLiteral("server");
    QStringList candidates{conventions.join(directory, conventions.serverExecutableName),
                           conventions.join(conventions.join(directory, server), conventions.serverExecutableName)};

    const QString codeSegment = conventions.separator + QStringLiteral("code") + conventions.separator;
    // Searched without regard to case but in place, so the position is one in the folder as written.
    const qsizetype at = directory.indexOf(codeSegment, 0, Qt::CaseInsensitive);
    // With "/" as separator, /src/Code/app/bin matches at 4, and left(9) keeps /src/Code, so the
    // third candidate lies in /src/Code/server. The 5 counts a one-character separator plus the
    // four letters.
    if (at >= 0) {
        // Up to and including "<sep>code", in the folder's own letter case.
        const QString codeFolder = directory.left(at + 5);
        candidates.append(conventions.join(conventions.join(codeFolder, server), conventions.serverExecutableName));
    }
    return candidates;
}

}  // namespace sopora
