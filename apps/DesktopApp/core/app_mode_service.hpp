#pragma once
// Decides once, during start-up, whether the desktop runs embedded or standalone: standalone needs the marker
// file "standalone.mode" beside the executable and a findable server executable. Everyone else asks it.

#include "models/operation_mode.hpp"
#include "platform/host_system.hpp"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace keystal {
class LoggerService;
}

namespace sopora {

class AppModeService {
public:
    static const QString kMarkerFileName;

    // Looks for the standalone server itself when it detects the mode.
    explicit AppModeService(keystal::LoggerService& logger);
    // With the standalone server the composition root found (nullopt: none), so that mode detection, supervision
    // and auto-start agree on one path.
    AppModeService(keystal::LoggerService& logger, std::optional<QString> serverPath);
    virtual ~AppModeService() = default;

    virtual QCoro::Task<void> init();

    OperationMode mode() const { return _mode; }
    bool isStandalone() const { return _mode == OperationMode::standalone; }

    // The one rule for where the standalone server of the installation `host` runs from: the first candidate
    // that exists as a file; nullopt when none does.
    static std::optional<QString> locateServer(const platform::HostSystem& host);
    // The server found by locateServer, else the place beside the executable, where a start then reports it
    // missing.
    static QString expectedServerPath(const platform::HostSystem& host);
    // The same from a lookup already made.
    static QString expectedServerPath(const platform::HostSystem& host, const std::optional<QString>& found);

protected:
    OperationMode _detect();
    // The first candidate that exists as a file, in the current host's conventions.
    static std::optional<QString> _resolveServerPath(const QString& directory);
    static std::optional<QString> _resolveServerPath(const QString& directory,
                                                     const platform::PathConventions& conventions);
    // Beside the executable, in a "server" sub-folder, and, when the folder lies inside a folder named "code"
    // (any case), in that folder's "server" sub-folder. Joined as written, without normalisation.
    static QStringList _serverPathCandidates(const QString& directory, const platform::PathConventions& conventions);

private:
    keystal::LoggerService& _logger;
    OperationMode _mode = OperationMode::embedded;
    bool _serverPathGiven = false;
    std::optional<QString> _serverPath;
};

}  // namespace sopora
