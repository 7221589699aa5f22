#pragma once
// What the screens, the tray and the services tell the server state holder. Events carry values only.

#include "models/log_entry.hpp"
#include "models/server_status.hpp"
#include "models/vpn_info.hpp"

#include <QString>

#include <optional>
#include <variant>

namespace sopora {

struct OnStartServer {};
struct OnStopServer {};

struct OnServerStatusChanged {
    ServerStatus status = ServerStatus::stopped;
};

struct OnLogReceived {
    LogEntryPtr entry;
};

struct OnClearLogs {};

// A measurement of the network; an absent address or MAC clears the one shown.
struct OnNetworkInfoChanged {
    std::optional<QString> ipAddress;
    std::optional<QString> macAddress;
    VpnInfo vpnInfo;
};

struct OnToggleLogsDrawer {};

// Sent by the port selector right after it told the settings holder.
struct OnSetPort {
    int port = 0;
};

using ServerEvent = std::variant<OnStartServer, OnStopServer, OnServerStatusChanged, OnLogReceived, OnClearLogs,
                                 OnNetworkInfoChanged, OnToggleLogsDrawer, OnSetPort>;

}  // namespace sopora
