#pragma once
// The wake check's system side on Linux. Reading: the Qt-free reads of sopora::wake, then, where NetworkManager
// manages the device, what its connection profile stores, which decides whether the setting survives a restart.
// Fixing: NetworkManager's profile over D-Bus (polkit may ask), or, without NetworkManager, one pkexec call that
// writes a systemd .link file for the adapter's MAC and switches the flag on now with ethtool.

#include "platform/wake_system.hpp"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sopora::platform {

class LinuxWakeSystem : public WakeSystem {
public:
    using CoreRead = std::function<wake::Facts(const wake::AdapterHint&)>;

    static const QString kLinkFolder;
    // The shell text pkexec runs; the values arrive as its positional parameters, never inside the text.
    static const QString kEnableScript;
    static const QString kUndoScript;

    // `coreRead`: the reads of sopora::wake unless a test gives others. `busAddress`: the system bus's address,
    // asked at every read (NetworkManagerWake::systemBusAddress) unless a test gives one.
    explicit LinuxWakeSystem(CoreRead coreRead = {}, std::function<QString()> busAddress = {});

    QCoro::Task<wake::Facts> read(wake::AdapterHint hint) override;
    QCoro::Task<WakeFixResult> apply(wake::FixId fix, wake::Facts facts, bool undo) override;

    // The facts after NetworkManager's word: blocking, for a worker (and --wake-check).
    wake::Facts readNow(const wake::AdapterHint& hint) const;

    // A kernel interface name that can go into a command: 1 to 15 characters of letters, digits, "_", ".", "@"
    // and "-", not starting with "-" or "." (so no program takes it for an option or a folder).
    static bool validInterfaceName(const QString& name);
    // "3c:52:82:5a:1f:07" from any case and ":" or "-" separators; nullopt for anything else.
    static std::optional<QString> normalizedMac(const QString& mac);
    // /etc/systemd/network/50-sopora-wol-3c52825a1f07.link
    static QString linkFilePath(const QString& normalizedMac);
    static QString linkFileText(const QString& normalizedMac);
    // The arguments pkexec gets for the change or its undo; nullopt (and why, in `error`) when the interface name
    // or the MAC does not pass.
    static std::optional<QStringList> pkexecArguments(const wake::Facts& facts, bool undo, QString* error);

private:
    QCoro::Task<WakeFixResult> _applyWithPkexec(wake::Facts facts, bool undo);

    CoreRead _coreRead;
    std::function<QString()> _busAddress;
};

}  // namespace sopora::platform
