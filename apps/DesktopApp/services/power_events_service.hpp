#pragma once
// Tells the desktop that the PC is going to sleep, shutting down, restarting or ending the session before it
// happens, and that it has woken up and who woke it, whoever asked: Sopora itself, the Start menu, the lid or idle
// sleep. The events come from the platform's seam; each becomes a line on the screen's log and a signal.
//
// Listeners that need to act before the system goes ahead (telling the network "asleep") add a preparation: for
// every event that comes before something, each preparation's work is started and awaited together, and the
// system is let go when all of it has ended or the seam's budget has, whichever comes first.
//
// Sopora's own power actions pass through here too: their line says what was asked ("🔄 Restarting", which the
// system itself does not tell), and the system's event that follows is not logged a second time.

#include "platform/power_events.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace keystal {
class LoggerService;
}

namespace sopora {

class PowerGate;

class PowerEventsService : public QObject {
    Q_OBJECT

public:
    static const QString kTag;
    // How long after one of Sopora's own actions the system's event of the same kind counts as its echo.
    static constexpr std::chrono::seconds kOwnActionEcho{60};

    using Preparation = std::function<QCoro::Task<void>(const platform::PowerEvent& event)>;

    PowerEventsService(keystal::LoggerService& logger, PowerGate& gate, platform::PowerEvents& events,
                       QObject* parent = nullptr);
    ~PowerEventsService() override;

    // Starts listening to the system.
    QCoro::Task<void> init();
    // From now on, until `owner` is destroyed, `preparation` runs before the system goes ahead.
    void addPreparation(QObject* owner, Preparation preparation);
    // Stops listening and lets go of anything held back; events are no longer told.
    void dispose();

    // The line on the screen's log for an event.
    static QString lineFor(const platform::PowerEvent& event);

signals:
    void powerEvent(const sopora::platform::PowerEvent& event);
    // A line for the on-screen log.
    void logLine(const QString& line);

private:
    QCoro::Task<void> _onSystemEvent(platform::PowerEvent event);
    QCoro::Task<void> _prepare(platform::PowerEvent event);
    void _onOwnAction(protocol::PowerAction action);
    void _show(const QString& line);

    struct Listener {
        QPointer<QObject> owner;
        Preparation preparation;
    };

    keystal::LoggerService& _logger;
    PowerGate& _gate;
    platform::PowerEvents& _events;
    std::vector<Listener> _listeners;
    // Sopora's last own action, as an event, and since when.
    std::optional<platform::PowerEvent> _ownAction;
    QElapsedTimer _sinceOwnAction;
    bool _started = false;
    bool _disposed = false;
};

}  // namespace sopora
