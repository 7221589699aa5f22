#pragma once
// Shows what an update check found, as a modal dialog over `window`: the update dialog when `info` names a newer
// version than the running one, otherwise (also when the check failed) the no-updates dialog with
// `runningVersion`. `onClosed` runs once when the dialog is gone.

#include "models/update_info.hpp"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace sopora {

void showUpdateResult(QWidget* window, const std::optional<UpdateInfo>& info, const QString& runningVersion,
                      std::function<void()> onClosed);

}  // namespace sopora
