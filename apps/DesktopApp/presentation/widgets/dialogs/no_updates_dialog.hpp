#pragma once
// Tells the user that the running version is the latest one.

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace sopora {

class DesktopDialog;

DesktopDialog* buildNoUpdatesDialog(const QString& version);

// Shows it over the window of `parent` and completes once it is closed (also by a click beside it).
QCoro::Task<void> showNoUpdatesDialog(QWidget* parent, const QString& version);

}  // namespace sopora
