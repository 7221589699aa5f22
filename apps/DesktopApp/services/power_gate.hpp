#pragma once
// Stands between the embedded server and CommandService. With a grace period chosen in the settings, an accepted
// power request does not run at once: the phone has its answer already, and the user at the PC gets that many
// seconds, counted down on screen, to cancel it. With no grace period (the default) the action starts at once,
// as it always did. One action is pending at a time: while it counts down, a request for the same action is the
// same intent and does not start a second countdown, and a request for another action is ignored, so what the
// screen shows is what will happen and nobody on the network can push the deadline back or swap the action.

#include "sopora/protocol/protocol.hpp"

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace keystal {
class LoggerService;
class PreferenceStore;
}  // namespace keystal

namespace sopora {

class CommandService;

// The countdown's time: a steady clock and a repeating tick. Tests move both by hand.
class CountdownClock {
public:
    virtual ~CountdownClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Calls `onTick` about every `interval` until stopTicking; a new start replaces the previous one.
    virtual void startTicking(std::chrono::milliseconds interval, std::function<void()> onTick) = 0;
    virtual void stopTicking() = 0;
};

// The steady clock and a precise Qt timer.
std::unique_ptr<CountdownClock> makeSystemCountdownClock();

class PowerGate : public QObject {
    Q_OBJECT

public:
    static const QString kGracePeriodKey;
    // The periods offered in the settings, in seconds; 0 is "no grace period".
    static constexpr std::array<int, 4> kGracePeriodChoices{0, 10, 30, 60};
    // How often the remaining time is looked at: the action runs at most this late.
    static constexpr std::chrono::milliseconds kTickInterval{200};

    PowerGate(keystal::LoggerService& logger, CommandService& commands, keystal::PreferenceStore& prefs,
              std::unique_ptr<CountdownClock> clock = makeSystemCountdownClock());
    ~PowerGate() override;

    // The stored choice; anything else in the store counts as 0.
    int gracePeriodSeconds() const;
    // Stores one of kGracePeriodChoices; false (nothing stored) for any other value. A countdown already
    // running keeps its deadline.
    bool setGracePeriodSeconds(int seconds);

    // An accepted power request whose answer has gone out; `sender` (a phone's address, "Home Assistant") is handed
    // on with the action when it runs.
    void request(protocol::PowerAction action, const QString& sender = QString());
    // Ends the pending countdown without running its action; false when nothing was pending.
    bool cancel();

    std::optional<protocol::PowerAction> pendingAction() const { return _pending; }
    // Whole seconds left, rounded up; 0 when nothing is pending.
    int remainingSeconds() const;

    // "SHUTDOWN", "RESTART", "SLEEP": the words of the server's log lines.
    static QString actionWord(protocol::PowerAction action);

signals:
    // A countdown started, its whole seconds changed, or it ended (cancelled or run).
    void countdownChanged();
    // A line for the on-screen log.
    void logLine(const QString& line);
    void gracePeriodChanged(int seconds);
    // An action was handed to CommandService, at once or after its countdown.
    void actionStarted(sopora::protocol::PowerAction action, const QString& sender);

private:
    void _onTick();
    void _finish();
    void _run(protocol::PowerAction action, const QString& sender);

    keystal::LoggerService& _logger;
    CommandService& _commands;
    keystal::PreferenceStore& _prefs;
    std::unique_ptr<CountdownClock> _clock;
    std::optional<protocol::PowerAction> _pending;
    QString _pendingSender;
    std::chrono::steady_clock::time_point _deadline;
    int _shownSeconds = 0;
};

}  // namespace sopora
