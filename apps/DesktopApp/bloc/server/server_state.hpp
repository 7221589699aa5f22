#pragma once
// What the main window shows about the server: its status, the on-screen log (oldest first, at most 100 lines),
// the address details for pairing, and the port. Immutable and compared by value over props(); log lines compare
// by identity, so the same text logged twice is two lines.

#include "models/log_entry.hpp"
#include "models/server_status.hpp"
#include "models/vpn_info.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QString>

#include <optional>
#include <tuple>
#include <vector>

namespace sopora {

struct ServerState {
    static constexpr std::size_t kMaxLogs = 100;

    ServerStatus status = ServerStatus::stopped;
    std::vector<LogEntryPtr> logs{};
    std::optional<QString> ipAddress = std::nullopt;
    std::optional<QString> macAddress = std::nullopt;
    VpnInfo vpnInfo = VpnInfo::none();
    bool isLogsDrawerOpen = true;
    int port = protocol::kDefaultPort;
    // Why the status is what it is, where a line said so: the failure logged as the server went to error (a taken
    // port, a missing server). None for every other status.
    std::optional<QString> statusReason = std::nullopt;

    // Each field given replaces its value. A given address can never set an address to none: only
    // clearIpAddress / clearMacAddress can, and they win over a value given beside them.
    struct Changes {
        std::optional<ServerStatus> status = std::nullopt;
        std::optional<std::vector<LogEntryPtr>> logs = std::nullopt;
        std::optional<QString> ipAddress = std::nullopt;
        std::optional<QString> macAddress = std::nullopt;
        std::optional<VpnInfo> vpnInfo = std::nullopt;
        std::optional<bool> isLogsDrawerOpen = std::nullopt;
        std::optional<int> port = std::nullopt;
        std::optional<QString> statusReason = std::nullopt;
        bool clearIpAddress = false;
        bool clearMacAddress = false;
        bool clearStatusReason = false;
    };

    ServerState copyWith(Changes changes) const;

    auto props() const {
        return std::tie(status, logs, ipAddress, macAddress, vpnInfo, isLogsDrawerOpen, port, statusReason);
    }
    bool operator==(const ServerState& other) const { return props() == other.props(); }
};

}  // namespace sopora
