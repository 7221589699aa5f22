#pragma once
// The command server's state as the user sees it, whether the desktop serves the phone itself or supervises the
// standalone server.

#include <QString>

namespace sopora {

enum class ServerStatus { stopped, starting, running, stopping, error };

// The bare member name: "running".
QString serverStatusName(ServerStatus status);
// The form log lines show: "ServerStatus.running".
QString serverStatusText(ServerStatus status);

}  // namespace sopora
