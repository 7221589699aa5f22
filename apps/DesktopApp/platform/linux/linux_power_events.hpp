#pragma once
// Power events from logind over the system bus: PrepareForSleep and PrepareForShutdown, true before and (for
// sleep) false after. A delay inhibitor taken at start makes logind wait, up to its InhibitDelayMaxSec (5 s by
// default), until it is closed: once the listeners' work for an event has ended or the budget ran out. After a
// resume a new one is taken for the next time. Without a system bus or logind it says so once and stays quiet.

#include "platform/power_events.hpp"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <optional>

namespace sopora::platform {

class LinuxPowerEvents : public QObject, public PowerEvents {
    Q_OBJECT

public:
    // Well inside logind's five seconds, so that the release is ours and not logind's time-out.
    static constexpr std::chrono::milliseconds kBudget{3000};

    explicit LinuxPowerEvents(QObject* parent = nullptr);
    ~LinuxPowerEvents() override;

    void start(Handler onEvent, Unavailable onUnavailable) override;
    void stop() override;
    std::chrono::milliseconds budget() const override { return kBudget; }

    // Whether a delay inhibitor is held now.
    bool holdsInhibitor() const { return _inhibitor.isValid(); }

signals:
    void inhibitorChanged(bool held);

private slots:
    void _onPrepareForSleep(bool before);
    void _onPrepareForShutdown(bool before);

private:
    void _takeInhibitor();
    void _releaseInhibitor();
    void _unavailable(const QString& why);
    QCoro::Task<void> _prepare(PowerEvent event);

    std::optional<QDBusConnection> _bus;
    QDBusUnixFileDescriptor _inhibitor;
    Handler _onEvent;
    Unavailable _onUnavailable;
    bool _saidUnavailable = false;
    bool _inhibitorRequested = false;
    // Counts starts and stops, so that an answer meant for an earlier start is dropped.
    quint64 _generation = 0;
};

}  // namespace sopora::platform
