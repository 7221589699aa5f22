#pragma once
// Asks before the application quits. In standalone mode it says that the server goes on serving without the
// window; otherwise that the phone loses control of the PC. A click beside it does not dismiss it.

#include <QCoro/QCoroTask>

class QWidget;

namespace sopora {

class DesktopDialog;

// The dialog; "exit.close_anyway" ends it with true, "exit.keep_opened" with false.
DesktopDialog* buildCloseAppDialog(bool standalone);

// Shows it over the window of `parent`; true only when the user chose to close anyway.
QCoro::Task<bool> showCloseAppDialog(QWidget* parent, bool standalone);

}  // namespace sopora
