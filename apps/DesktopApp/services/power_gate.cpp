/*
 * Runs a power action at once or after a countdown that can be cancelled, depending on the stored
 * grace period. request() either calls _run directly or records the pending action and its
 * deadline and starts the clock. Each tick compares the deadline with the current time, so late
 * ticks do not lengthen the wait. A countdown ends through _finish, either from cancel() or from
 * the tick that finds no time left, and only one can be pending at a time.
 */
#include "services/power_gate.hpp"

#include "core/detached.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "services/command_service.hpp"

#include <QTimer>

#include <algorithm>

namespace sopora {

namespace {

const QString kTag = QStringLiteral("PowerGate");

// The real clock. It reads steady time, so changing the PC's date or time does not move a
// deadline. It holds one callback: starting again replaces the previous one.
class SystemCountdownClock : public CountdownClock {
public:
    SystemCountdownClock() {
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] {
            if (_onTick) {
                _onTick();
            }
        });
    }
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    void startTicking(std::chrono::milliseconds interval, std::function<void()> onTick) override {
        _onTick = std::move(onTick);
        _timer.start(interval);
    }
    void stopTicking() override {
        _timer.stop();
        _onTick = nullptr;
    }

private:
    QTimer _timer;
    std::function<void()> _onTick;
};

}  // namespace

std::unique_ptr<CountdownClock> makeSystemCountdownClock() {
    return std::make_unique<SystemCountdownClock>();
}

const QString PowerGate::kGracePeriodKey = QStringLiteral("power_grace_period_seconds");

PowerGate::PowerGate(keystal::LoggerService& logger, CommandService& commands, keystal::PreferenceStore& prefs,
                     std::unique_ptr<CountdownClock> clock)
    : _logger(logger), _commands(commands), _prefs(prefs), _clock(std::move(clock)) {}

// Destroying the gate drops a pending countdown without running its action.
PowerGate::~PowerGate() {
    _clock->stopTicking();
}

int PowerGate::gracePeriodSeconds() const {
    // With nothing stored the period is 0, which means no countdown.
    const int stored = _prefs.getInt(kGracePeriodKey).value_or(0);
    // A value edited by hand or left by another version must not make a shutdown wait for hours.
    return std::find(kGracePeriodChoices.begin(), kGracePeriodChoices.end(), stored) != kGracePeriodChoices.end()
               ? stored
               : 0;
}

// Refuses a value that is not among the choices and stores nothing. A countdown already running
// keeps its deadline, because the period is read only in request().
bool PowerGate::setGracePeriodSeconds(int seconds) {
    if (std::find(kGracePeriodChoices.begin(), kGracePeriodChoices.end(), seconds) == kGracePeriodChoices.end()) {
        return false;
    }
    _prefs.setInt(kGracePeriodKey, seconds);
    _logger.log(QStringLiteral("Grace period before power actions: %1 s").arg(seconds), kTag, keystal::LogLevel::info);
    emit gracePeriodChanged(seconds);
    return true;
}

void PowerGate::request(protocol::PowerAction action, const QString& sender) {
    // A pending countdown is neither replaced nor extended, whether the new request is for the
    // same action or another; the only effect is a line on the log.
    if (_pending) {
        const QString line = *_pending == action
                                 ? QStringLiteral("[POWER] %1 already counting down on this PC").arg(actionWord(action))
                                 : QStringLiteral("[POWER] %1 ignored: %2 is counting down on this PC")
                                       .arg(actionWord(action), actionWord(*_pending));
        emit logLine(line);
        return;
    }
    const int period = gracePeriodSeconds();
    if (period == 0) {
        _run(action, sender);
        return;
    }
    _pending = action;
    _pendingSender = sender;
    _deadline = _clock->now() + std::chrono::seconds(period);
    // Starts at the full period, so the first ticks, which still round up to it, do not announce a
    // change.
    _shownSeconds = period;
    _clock->startTicking(kTickInterval, [this] { _onTick(); });
    emit logLine(QStringLiteral("[POWER] %1 on this PC in %2 s unless cancelled").arg(actionWord(action)).arg(period));
    emit countdownChanged();
}

bool PowerGate::cancel() {
    if (!_pending) {
        return false;
    }
    // Copied because _finish clears the pending action, which the line below still names.
    const protocol::PowerAction action = *_pending;
    _finish();
    emit logLine(QStringLiteral("[POWER] %1 cancelled on this PC").arg(actionWord(action)));
    emit countdownChanged();
    return true;
}

int PowerGate::remainingSeconds() const {
    if (!_pending) {
        return 0;
    }
    const auto left = _deadline - _clock->now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Rounds up, so 29.2 s left shows as 30 and 0.3 s as 1. Zero is returned only once the
    // deadline is reached, and _onTick relies on that to decide when to run the action.
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

QString PowerGate::actionWord(protocol::PowerAction action) {
    return QString::fromUtf8(protocol::powerActionWord(action));
}

void PowerGate::_onTick() {
    if (!_pending) {
        return;
    }
    const int left = remainingSeconds();
    if (left > 0) {
        // Several ticks may fall within the same second; the signal goes out only when the number
        // shown changes.
        if (left != _shownSeconds) {
            _shownSeconds = left;
            emit countdownChanged();
        }
        return;
    }
    const protocol::PowerAction action = *_pending;
    const QString sender = _pendingSender;
    // The countdown is cleared before the signal and the action, so slots already see nothing
    // pending and cancel() returns false from here on.
    _finish();
    emit countdownChanged();
    _run(action, sender);
}

// Clears the state without a signal; both callers emit countdownChanged themselves afterwards.
void PowerGate::_finish() {
    _clock->stopTicking();
    _pending.reset();
    _pendingSender.clear();
    _shownSeconds = 0;
}

// Shared by the immediate and the counted-down path. PowerEventsService listens to actionStarted
// to log the action and recognise the system event that follows it.
void PowerGate::_run(protocol::PowerAction action, const QString& sender) {
    _commands.startAction(action);
    emit actionStarted(action, sender);
}

}  // namespace sopora
