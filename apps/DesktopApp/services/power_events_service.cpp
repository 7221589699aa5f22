/*
 * Turns the system's power events and Sopora's own power actions into log lines and signals, and
 * keeps the system's handler waiting while listeners prepare. An own action comes in through
 * PowerGate::actionStarted and is logged and remembered; the matching system event then borrows
 * its detail and is not logged again. System events go through _onSystemEvent, which emits
 * powerEvent and, for events that come before something, awaits _prepare. init() connects both
 * sources once, and dispose() cuts them off for good.
 */
#include "services/power_events_service.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "services/power_gate.hpp"
#include "services/power_preparations.hpp"

#include <exception>

namespace sopora {

using platform::PowerEvent;
using platform::PowerEventKind;
using platform::ShutdownKind;
using platform::WakeReason;

const QString PowerEventsService::kTag = QStringLiteral("PowerEventsService");

namespace {

// Gives an own action the form of a system event, so that both can share lineFor and be compared
// by kind. Shutdown leaves the switch and takes the final return.
PowerEvent eventOf(protocol::PowerAction action) {
    switch (action) {
        case protocol::PowerAction::sleep:
            return {.kind = PowerEventKind::goingToSleep};
        case protocol::PowerAction::restart:
            return {.kind = PowerEventKind::shuttingDown, .shutdown = ShutdownKind::restart};
        case protocol::PowerAction::shutdown:
            break;
    }
    return {.kind = PowerEventKind::shuttingDown, .shutdown = ShutdownKind::powerOff};
}

}  // namespace

PowerEventsService::PowerEventsService(keystal::LoggerService& logger, PowerGate& gate, platform::PowerEvents& events,
                                       QObject* parent)
    : QObject(parent), _logger(logger), _gate(gate), _events(events) {}

// Stops the event source before the members its handlers use are destroyed.
PowerEventsService::~PowerEventsService() {
    dispose();
}

QCoro::Task<void> PowerEventsService::init() {
    // A second call, or one after dispose(), connects nothing and only logs the line below.
    if (!_started && !_disposed) {
        _started = true;
        connect(&_gate, &PowerGate::actionStarted, this,
                [this](protocol::PowerAction action, const QString&) { _onOwnAction(action); });
        const QPointer self(this);
        _events.start(
            [self](PowerEvent event) -> QCoro::Task<void> {
                // This lambda is not a coroutine itself; it only hands back another one's task.
                // Its capture is therefore read before it returns and never from a suspended
                // frame.
                if (self.isNull()) {
                    return []() -> QCoro::Task<void> { co_return; }();
                }
                return self->_onSystemEvent(event);
            },
            [self](const QString& why) {
                if (!self.isNull()) {
                    self->_logger.log(QStringLiteral("⚠️ Power events: ") + why, kTag, keystal::LogLevel::warning);
                }
            });
    }
    _logger.log(QStringLiteral("✅ PowerEventsService initialized"), kTag, keystal::LogLevel::success);
    co_return;
}

void PowerEventsService::addPreparation(QObject* owner, Preparation preparation) {
    // Entries whose owner has been destroyed are removed here, so they do not pile up as listeners
    // come and go.
    std::erase_if(_listeners, [](const Listener& listener) { return listener.owner.isNull(); });
    _listeners.push_back({owner, std::move(preparation)});
}

void PowerEventsService::dispose() {
    if (_disposed) {
        return;
    }
    // Set first, so an event that arrives while the source is being stopped is ignored, and the
    // destructor's call after an explicit dispose() does nothing.
    _disposed = true;
    if (_started) {
        _events.stop();
        disconnect(&_gate, nullptr, this, nullptr);
    }
    _listeners.clear();
}

// The wake reason is looked at only for a resumed event, since the other kinds return before it.
// An unknown shutdown kind reads "Shutting down", an unknown wake reason plain "Woke up".
QString PowerEventsService::lineFor(const PowerEvent& event) {
    switch (event.kind) {
        case PowerEventKind::goingToSleep:
            return QStringLiteral("😴 Going to sleep");
        case PowerEventKind::shuttingDown:
            return event.shutdown == ShutdownKind::restart ? QStringLiteral("🔄 Restarting")
                                                           : QStringLiteral("⏻ Shutting down");
        case PowerEventKind::sessionEnding:
            return QStringLiteral("👋 Session ending");
        case PowerEventKind::resumed:
            break;
    }
    switch (event.wake) {
        case WakeReason::network:
            return QStringLiteral("☀️ Woke up (by the network)");
        case WakeReason::user:
            return QStringLiteral("☀️ Woke up (by a user)");
        case WakeReason::unknown:
            break;
    }
    return QStringLiteral("☀️ Woke up");
}

// Logs and remembers the action but does not emit powerEvent; that comes with the system's own
// event, so listeners are not told twice.
void PowerEventsService::_onOwnAction(protocol::PowerAction action) {
    if (_disposed) {
        return;
    }
    const PowerEvent event = eventOf(action);
    _ownAction = event;
    _sinceOwnAction.start();
    _show(lineFor(event));
}

QCoro::Task<void> PowerEventsService::_onSystemEvent(PowerEvent event) {
    if (_disposed) {
        co_return;
    }
    // The echo of Sopora's own action was told already, and in more detail than the system gives.
    const bool echo = _ownAction && _ownAction->kind == event.kind && event.comesBefore() &&
                      _sinceOwnAction.isValid() &&
                      _sinceOwnAction.elapsed() < std::chrono::milliseconds(kOwnActionEcho).count();
    if (echo) {
        // Only a missing detail is filled in; a kind the system does name is kept. If a restart
        // was asked for and the system reports an unknown shutdown 10 s later, the event becomes a
        // restart and no second line appears. At 60 s or more it is logged as a separate event.
        if (event.shutdown == ShutdownKind::unknown) {
            event.shutdown = _ownAction->shutdown;
        }
    } else {
        _show(lineFor(event));
    }
    if (event.kind == PowerEventKind::resumed) {
        // Forgotten on waking, or a new sleep could pass for the echo: with sleep asked for at 0
        // s, a wake at 20 s and the lid closed at 40 s, the second sleep still gets its own line.
        _ownAction.reset();
    }
    emit powerEvent(event);
    if (event.comesBefore()) {
        co_await _prepare(event);
    }
}

QCoro::Task<void> PowerEventsService::_prepare(PowerEvent event) {
    const QPointer self(this);
    PowerPreparations preparations([self](const QString& error) {
        if (!self.isNull()) {
            self->_logger.log(QStringLiteral("⚠️ A listener failed before the power event: ") + error, kTag,
                              keystal::LogLevel::warning);
        }
    });
    // A copy: a preparation may add another, or its owner may go, while this runs.
    const std::vector<Listener> listeners = _listeners;
    for (const Listener& listener : listeners) {
        // Checked right before each call, because an earlier preparation may have destroyed this
        // owner; the copied QPointer notices that.
        if (listener.owner.isNull()) {
            continue;
        }
        try {
            // Calling the preparation starts its work, and the task is only collected here;
            // waiting for all of them happens in finish(). A throw from the call itself is caught,
            // so the remaining listeners still get their turn.
            preparations.add(listener.preparation(event));
        } catch (...) {
            _logger.log(QStringLiteral("⚠️ A listener failed before the power event: ") +
                            keystal::errorText(std::current_exception()),
                        kTag, keystal::LogLevel::warning);
        }
    }
    // Read before the wait, so the warning below names the budget that was really used.
    const std::chrono::milliseconds budget = _events.budget();
    const bool allEnded = co_await preparations.finish(budget);
    // Not ensureAlive: this is the seam's handler, which lets the system go when it ends and must not throw. A
    // service gone meanwhile has let the system go in dispose() already.
    if (!allEnded && !self.isNull()) {
        _logger.log(
            QStringLiteral("⚠️ Listeners still busy after %1 ms: the system goes ahead").arg(budget.count()), kTag,
            keystal::LogLevel::warning);
    }
}

// Sends the line to the log and to the screen. The warnings in this class call the logger directly
// and so stay off the screen.
void PowerEventsService::_show(const QString& line) {
    _logger.log(line, kTag, keystal::LogLevel::info);
    emit logLine(line);
}

}  // namespace sopora
