/*
 * Builds the next state as a full copy of the current one with the given changes laid over it,
 * leaving the original untouched.
 */
#include "bloc/server/server_state.hpp"

namespace sopora {

ServerState ServerState::copyWith(Changes changes) const {
    ServerState next = *this;
    if (changes.status) {
        next.status = *changes.status;
    }
    if (changes.logs) {
        next.logs = std::move(*changes.logs);
    }
    // An empty optional means "not given" and keeps the old address, so removing one takes the
    // separate flag. It is tested first, whatever address came with it.
    if (changes.clearIpAddress) {
        next.ipAddress.reset();
    } else if (changes.ipAddress) {
        next.ipAddress = std::move(changes.ipAddress);
    }
    if (changes.clearMacAddress) {
        next.macAddress.reset();
    } else if (changes.macAddress) {
        next.macAddress = std::move(changes.macAddress);
    }
    if (changes.vpnInfo) {
        next.vpnInfo = std::move(*changes.vpnInfo);
    }
    if (changes.isLogsDrawerOpen) {
        next.isLogsDrawerOpen = *changes.isLogsDrawerOpen;
    }
    if (changes.port) {
        next.port = *changes.port;
    }
    if (changes.clearStatusReason) {
        next.statusReason.reset();
    } else if (changes.statusReason) {
        next.statusReason = std::move(changes.statusReason);
    }
    return next;
}

}  // namespace sopora
