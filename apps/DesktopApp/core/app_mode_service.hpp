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

    explicit AppModeService(keystal::LoggerService& logger);
    virtual ~AppModeService() = default;

    virtual QCoro::Task<void> init();

    OperationMode mode() const { return _mode; }
    bool isStandalone() const { return _mode == OperationMode::standalone; }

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
};

}  // namespace sopora
