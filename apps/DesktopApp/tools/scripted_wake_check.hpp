#pragma once
// A wake check driven from outside, for views rendered without the application around it: the test or the
// screenshot publishes the report (and whether a check runs), and the fixes and undos asked of it are recorded,
// never carried out. Nothing here reads or changes the machine.

#include "keystal/services/logger_service.hpp"
#include "services/network_info_service.hpp"
#include "services/vpn_service.hpp"
#include "services/wake_check_service.hpp"

#include <optional>
#include <vector>

namespace sopora::testing {

namespace detail {
// Constructed before the service, which holds a reference to the network monitor.
struct WakeNetworkStandIns {
    explicit WakeNetworkStandIns(keystal::LoggerService& logger) : vpn(logger), network(logger, vpn) {}
    VpnService vpn;
    NetworkInfoService network;
};
}  // namespace detail

class ScriptedWakeCheck : private detail::WakeNetworkStandIns, public WakeCheckService {
public:
    explicit ScriptedWakeCheck(keystal::LoggerService& logger);

    // Publishes as the service does: checkingChanged when that changed, then reportChanged for a report.
    void publish(const std::optional<wake::Report>& report, bool checking = false);

    const std::optional<wake::Report>& report() const override { return _scriptedReport; }
    bool isChecking() const override { return _scriptedChecking; }
    std::vector<wake::FixId> appliedFixes() const override { return applied; }

    QCoro::Task<void> init() override;
    // Counts the request and publishes the report it has again.
    QCoro::Task<wake::Report> check() override;
    // Recorded; a fix that "succeeds" (fixSucceeds) counts as applied until undone.
    QCoro::Task<bool> applyFix(wake::FixId fix) override;
    QCoro::Task<bool> undoFix(wake::FixId fix) override;

    int checks = 0;
    bool fixSucceeds = true;
    std::vector<wake::FixId> fixCalls;
    std::vector<wake::FixId> undoCalls;
    std::vector<wake::FixId> applied;

private:
    std::optional<wake::Report> _scriptedReport;
    bool _scriptedChecking = false;
};

// Reports of typical machines, as the check makes them.
wake::Report readyLinuxReport();
// Linux, wired, NetworkManager managing the adapter, wake on magic packet off: not ready, one fix.
wake::Report magicOffLinuxReport();
// Windows with fast startup on: ready from sleep, not from shutdown; the fast startup fix.
wake::Report fastStartupWindowsReport();

}  // namespace sopora::testing
