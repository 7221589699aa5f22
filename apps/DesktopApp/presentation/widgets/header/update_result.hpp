#pragma once
// Shows what an update check found, as a modal dialog over `window`: the update dialog when `info` names a newer
// version than the running one, otherwise (also when the check failed) the no-updates dialog with
// `runningVersion`. Completes once the dialog is closed. "Download" goes to the browser through the platform's
// opener; when none can show the page, one error line goes to `logger`.

#include "models/update_info.hpp"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace keystal {
class LoggerService;
}

namespace sopora {

QCoro::Task<void> showUpdateResult(QWidget* window, std::optional<UpdateInfo> info, QString runningVersion,
                                   keystal::LoggerService& logger);

}  // namespace sopora
