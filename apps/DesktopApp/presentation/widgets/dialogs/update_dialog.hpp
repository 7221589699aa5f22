#pragma once
// Tells the user that a newer version is published: the running and the latest version, a button that opens the
// product's download page in the browser, and one to dismiss it.

#include "models/update_info.hpp"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>

class QWidget;

namespace sopora {

class DesktopDialog;

// Opens an address in the default browser; false when the system cannot open it.
using UrlOpener = std::function<bool(const QUrl& url)>;

// The system's browser through QDesktopServices.
UrlOpener systemUrlOpener();

// The dialog. "update.download" hands the download page to `openUrl` and closes at once, whether or not the
// browser could be opened; "update.later" closes.
DesktopDialog* buildUpdateDialog(const UpdateInfo& info, UrlOpener openUrl);

// Shows it over the window of `parent` and completes once it is closed (also by a click beside it).
QCoro::Task<void> showUpdateDialog(QWidget* parent, const UpdateInfo& info, UrlOpener openUrl = systemUrlOpener());

}  // namespace sopora
