#include "platform/linux/linux_power_events.hpp"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace sopora::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// Lets `work` go on by itself: a QCoro task that is dropped before it ends runs on and frees itself at its end.
// The handler throws nothing: the service catches what its listeners throw.
void letRun(QCoro::Task<void> work) {
    static_cast<void>(work);
}

}  // namespace

LinuxPowerEvents::LinuxPowerEvents(QObject* parent) : QObject(parent) {}

LinuxPowerEvents::~LinuxPowerEvents() {
    stop();
}

void LinuxPowerEvents::start(Handler onEvent, Unavailable onUnavailable) {
    stop();
    _onEvent = std::move(onEvent);
    _onUnavailable = std::move(onUnavailable);
    // A connection of our own rather than the process's shared one: it reads the bus address at each start, and
    // stop() ends it with the signal match.
    static quint64 connections = 0;
    _bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus,
                                         QStringLiteral("sopora-power-events-%1").arg(++connections));
    if (!_bus->isConnected()) {
        const QString why = _bus->lastError().message();
        _unavailable(QStringLiteral("no system bus") + (why.isEmpty() ? QString() : QStringLiteral(" (") + why + ')'));
        return;
    }
    // The one match that costs anything while nothing happens; the two signals come rarely.
    _bus->connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(_onPrepareForSleep(bool)));
    _bus->connect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                  SLOT(_onPrepareForShutdown(bool)));
    _takeInhibitor();
}

void LinuxPowerEvents::stop() {
    ++_generation;
    _releaseInhibitor();
    _inhibitorRequested = false;
    if (_bus) {
        const QString name = _bus->name();
        _bus.reset();
        QDBusConnection::disconnectFromBus(name);
    }
    _onEvent = nullptr;
    _onUnavailable = nullptr;
}

void LinuxPowerEvents::_takeInhibitor() {
    if (!_bus || _inhibitor.isValid() || _inhibitorRequested) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown") << QStringLiteral("Sopora")
         << QStringLiteral("Tells the network that the PC is going to sleep or shutting down")
         << QStringLiteral("delay");
    _inhibitorRequested = true;
    auto* watcher = new QDBusPendingCallWatcher(_bus->asyncCall(call), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, generation = _generation](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            if (generation != _generation) {
                return;
            }
            _inhibitorRequested = false;
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
            if (reply.isError()) {
                // Without logind nothing will come; a refusal (a policy) still lets the events come, but the
                // system will not wait for the listeners.
                _unavailable(reply.error().type() == QDBusError::ServiceUnknown
                                 ? QStringLiteral("logind is not on the system bus")
                                 : QStringLiteral("logind will not wait for Sopora (") + reply.error().message() + ')');
                return;
            }
            _inhibitor = reply.value();
            emit inhibitorChanged(true);
        });
}

void LinuxPowerEvents::_releaseInhibitor() {
    if (_inhibitor.isValid()) {
        // The last copy closes the descriptor, and logind goes ahead.
        _inhibitor = QDBusUnixFileDescriptor();
        emit inhibitorChanged(false);
    }
}

void LinuxPowerEvents::_unavailable(const QString& why) {
    if (_saidUnavailable) {
        return;
    }
    _saidUnavailable = true;
    if (_onUnavailable) {
        _onUnavailable(why);
    }
}

void LinuxPowerEvents::_onPrepareForSleep(bool before) {
    if (before) {
        letRun(_prepare(PowerEvent{.kind = PowerEventKind::goingToSleep}));
        return;
    }
    _takeInhibitor();
    if (_onEvent) {
        letRun(_onEvent(PowerEvent{.kind = PowerEventKind::resumed}));
    }
}

void LinuxPowerEvents::_onPrepareForShutdown(bool before) {
    if (before) {
        letRun(_prepare(PowerEvent{.kind = PowerEventKind::shuttingDown}));
        return;
    }
    // A shutdown called off (logind tells with false): be ready for the next one.
    _takeInhibitor();
}

QCoro::Task<void> LinuxPowerEvents::_prepare(PowerEvent event) {
    const QPointer self(this);
    const quint64 generation = _generation;
    if (_onEvent) {
        co_await _onEvent(event);
    }
    if (!self.isNull() && generation == _generation) {
        _releaseInhibitor();
    }
}

}  // namespace sopora::platform
