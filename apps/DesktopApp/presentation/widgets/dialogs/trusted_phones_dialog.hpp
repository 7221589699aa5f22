#pragma once
// The trusted phones (name, MAC, last address, "Remove") and the phones seen since start, each with "Trust",
// on the shared dialog frame. Both lists follow the security settings while the dialog is open.

#include <QCoro/QCoroTask>
#include <QWidget>

namespace sopora {

class DesktopDialog;
class SecurityService;

DesktopDialog* buildTrustedPhonesDialog(SecurityService& security);
QCoro::Task<void> showTrustedPhonesDialog(QWidget* parent, SecurityService& security);

}  // namespace sopora
