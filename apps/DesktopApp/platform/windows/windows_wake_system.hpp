#pragma once
// The wake check's system side on Windows. Reading is sopora::wake's in-process reads, on a worker. The fixes run
// through the elevated PowerShell of start at log-on (one UAC prompt each): arming the adapter to wake the PC and
// switching its magic packet on, or fast startup off. It only starts programs, so it is exercised everywhere with a
// fake runner.

#include "platform/wake_system.hpp"

#include <QString>

#include <functional>
#include <optional>

namespace sopora::platform {

class WindowsWakeSystem : public WakeSystem {
public:
    using CoreRead = std::function<wake::Facts(const wake::AdapterHint&)>;

    static const QString kPowerKey;

    // `coreRead`: the reads of sopora::wake unless a test gives others.
    explicit WindowsWakeSystem(CoreRead coreRead = {});

    QCoro::Task<wake::Facts> read(wake::AdapterHint hint) override;
    QCoro::Task<WakeFixResult> apply(wake::FixId fix, wake::Facts facts, bool undo) override;

    // The script run elevated for `fix` (or its undo); nullopt when the facts name no adapter to change.
    static std::optional<QString> script(wake::FixId fix, const wake::Facts& facts, bool undo);

private:
    CoreRead _coreRead;
};

}  // namespace sopora::platform
