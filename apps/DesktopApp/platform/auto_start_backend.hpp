#pragma once
// What "start at log-on" (the desktop app, minimized) and "start at boot" (the standalone server) mean on one
// operating system. AutoStartService decides when; a backend knows how. Each step answers or throws; the
// service turns failures into false.

#include "platform/seam.hpp"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace sopora::platform {

// The inbound rule that lets phones on the local network reach the boot-started server. It is recorded when it
// is made, because it has to be found again to move or remove it.
struct FirewallRule {
    // "windows", "ufw" or "firewalld": the firewall it was added to.
    QString firewall;
    int port = 0;
    // The subnets it admits, in CIDR form; empty where the firewall names the local subnet itself (Windows).
    QStringList sources;

    bool operator==(const FirewallRule&) const = default;
};

struct ServerTaskOutcome {
    // The boot start is registered.
    bool created = false;
    // The rule added with it; none when no firewall needed one or adding it failed.
    std::optional<FirewallRule> rule;
};

class AutoStartBackend : public Seam<AutoStartBackend> {
public:
    virtual ~AutoStartBackend() = default;

    // A packaged (store) installation starts itself through the package; nothing is to be touched then.
    virtual bool isPackagedInstallation(const QString& executablePath) const = 0;

    // The desktop app's start-at-log-on entry.
    virtual QCoro::Task<bool> guiEntryExists() = 0;
    // Creates it for `executablePath` with the minimized switch; true when it is in place.
    virtual QCoro::Task<bool> addGuiEntry(const QString& executablePath) = 0;
    // True when an entry was there and is gone.
    virtual QCoro::Task<bool> removeGuiEntry() = 0;
    // Removes entries that earlier versions left under other names (and the current one).
    virtual QCoro::Task<void> removeOldGuiEntries() = 0;

    // The standalone server's start at boot.
    virtual QCoro::Task<bool> serverTaskExists() = 0;
    // Registers `serverPath` to start at boot and, where a firewall would turn phones away, admits TCP `port`
    // from the local subnet to it, asking the user for elevation; logs its own outcome.
    virtual QCoro::Task<ServerTaskOutcome> createServerTask(QString serverPath, int port) = 0;
    // Unregisters the boot start and removes `rule` (when there is one) in the same elevation. True when the
    // boot start is gone.
    virtual QCoro::Task<bool> removeServerTask(std::optional<FirewallRule> rule) = 0;
    // Replaces `rule` with one for `port`; the new rule, or none when that failed (the old one may remain).
    virtual QCoro::Task<std::optional<FirewallRule>> moveFirewallRule(QString serverPath, FirewallRule rule,
                                                                      int port) = 0;
};

// The running OS's backend. It logs through a logger of its own, which writes where every logger without a
// sink of its own writes (the process-wide sink), as the application's does.
template <>
AutoStartBackend& Seam<AutoStartBackend>::systemDefault();
using ScopedAutoStartBackend = Seam<AutoStartBackend>::Scoped;

}  // namespace sopora::platform
