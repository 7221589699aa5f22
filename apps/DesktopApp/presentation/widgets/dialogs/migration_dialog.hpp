#pragma once
// The one-time notice for users coming from the earlier version: what changed and what to do on the phone.

#include <QCoro/QCoroTask>

class QWidget;

namespace sopora {

class DesktopDialog;

DesktopDialog* buildMigrationDialog();

// Shows it over the window of `parent` and completes once it is closed (also by a click beside it).
QCoro::Task<void> showMigrationDialog(QWidget* parent);

}  // namespace sopora
