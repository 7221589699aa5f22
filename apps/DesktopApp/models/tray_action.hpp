#pragma once
// What a click in the tray asks the application to do.

#include <QMetaType>

namespace sopora {

enum class TrayAction { openWindow, startServer, stopServer, exit };

}  // namespace sopora

Q_DECLARE_METATYPE(sopora::TrayAction)
