/*
 * Binds the platform-neutral seams to their Linux backends and supplies the free functions whose
 * answer depends on the system. The backends are function-local statics, built on first use and
 * kept until the program exits. SIGTERM and SIGINT travel from the handler through a socket pair
 * to a QSocketNotifier, so the end callback runs on the event loop and may do what a signal
 * handler must not.
 */
#include "keystal/services/logger_service.hpp"
#include "platform/auto_start_backend.hpp"
#include "platform/linux/linux_auto_start.hpp"
#include "platform/linux/linux_host_system.hpp"
#include "platform/linux/linux_network_queries.hpp"
#include "platform/linux/linux_power_events.hpp"
#include "platform/linux/linux_server_process.hpp"
#include "platform/linux/linux_wake_system.hpp"
#include "platform/os.hpp"
#include "platform/server_process_backend.hpp"
#include "platform/wake_system.hpp"

#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSysInfo>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace sopora::platform {

namespace {

// The signal handler only writes one byte here; the notifier reads it on the event loop.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed.
void writeSignalByte(int /*signal*/) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

}  // namespace

template <>
HostSystem& Seam<HostSystem>::systemDefault() {
    static LinuxHostSystem host;
    return host;
}

template <>
NetworkQueries& Seam<NetworkQueries>::systemDefault() {
    static LinuxNetworkQueries queries;
    return queries;
}

template <>
PowerEvents& Seam<PowerEvents>::systemDefault() {
    static LinuxPowerEvents events;
    return events;
}

template <>
AutoStartBackend& Seam<AutoStartBackend>::systemDefault() {
    // The backend holds a reference to the logger. Statics are destroyed in reverse order of
    // construction, so declaring the logger first lets it outlive the backend.
    static keystal::LoggerService logger;
    static LinuxAutoStart backend(logger);
    return backend;
}

template <>
ServerProcessBackend& Seam<ServerProcessBackend>::systemDefault() {
    static LinuxServerProcess backend(linuxConventions().serverExecutableName);
    return backend;
}

template <>
WakeSystem& Seam<WakeSystem>::systemDefault() {
    static LinuxWakeSystem system;
    return system;
}

QString osName() {
    return QSysInfo::kernelType();
}

bool desktopOpensWebAddresses() {
    // The desktop hands addresses to xdg-open.
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
}

void attachParentConsole() {}

QString programToStart(const QString& program) {
    return program;
}

bool endingAsksFirst() {
    return true;
}

QString windowsCommandLine() {
    throw std::runtime_error("the Windows command line is only available on Windows");
}

void watchEndSignals(QObject& owner, std::function<void()> onEnd) {
    // The pair is made once; a later call finds it open and only adds a notifier. The handlers are
    // installed after the pair exists, so writeSignalByte() has a descriptor to write to.
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        struct sigaction action {};
        action.sa_handler = &writeSignalByte;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    if (signalPipe[1] >= 0) {
        // `owner` is the notifier's parent and the connection's context, so no callback comes
        // after it is destroyed.
        auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &owner);
        QObject::connect(notifier, &QSocketNotifier::activated, &owner, [onEnd = std::move(onEnd)] {
            char byte = 0;
            // Takes one byte per activation: unread, it would keep the notifier firing without
            // end.
            [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
            onEnd();
        });
    }
}

void stopWatchingEndSignals() {
    // From here on either signal ends the process at once, without `onEnd`; the socket pair and
    // its notifiers stay.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace sopora::platform
