#pragma once
// The operating system's side of the wake check: reading the facts about the adapter the phone pairs with (the
// Qt-free reads of sopora::wake, plus on Linux what NetworkManager stores for the device, over D-Bus), and
// carrying out a fix or its undo once the user clicked for it, asking for elevation the way start at log-on does.
// One implementation per OS; tests install a fake with ScopedWakeSystem.

#include "platform/seam.hpp"
#include "sopora/wake/wake.hpp"

#include <QCoro/QCoroTask>
#include <QString>

namespace sopora::platform {

struct WakeFixResult {
    bool done = false;
    QString changed{};  // what was changed, for the log ("NetworkManager connection \"Wired 1\": wake-on-lan magic")
    QString error{};    // why not, when !done (a refusal, a failed program)

    bool operator==(const WakeFixResult&) const = default;
};

class WakeSystem : public Seam<WakeSystem> {
public:
    virtual ~WakeSystem() = default;

    // The facts for the adapter `hint` names. Never throws; what cannot be read stays unread.
    virtual QCoro::Task<wake::Facts> read(wake::AdapterHint hint) = 0;
    // Carries out `fix` for the adapter in `facts`, or undoes it.
    virtual QCoro::Task<WakeFixResult> apply(wake::FixId fix, wake::Facts facts, bool undo) = 0;
};

template <>
WakeSystem& Seam<WakeSystem>::systemDefault();

// Makes a fake the current WakeSystem for the life of this object.
using ScopedWakeSystem = Seam<WakeSystem>::Scoped;

}  // namespace sopora::platform
