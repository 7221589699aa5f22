#include "app/external_end.hpp"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#endif

namespace sopora {

#ifdef Q_OS_UNIX
namespace {

// The signal handler only writes one byte here; the notifier reads it on the event loop.
int signalPipe[2] = {-1, -1};

void onSignal(int /*signal*/) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

}  // namespace
#endif

ExternalEndWatcher::ExternalEndWatcher(std::function<void()> onEnd, QObject* parent)
    : QObject(parent), _onEnd(std::move(onEnd)) {
#ifdef Q_OS_UNIX
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        struct sigaction action {};
        action.sa_handler = &onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    if (signalPipe[1] >= 0) {
        _notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
        connect(_notifier, &QSocketNotifier::activated, this, [this] {
            char byte = 0;
            [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
            _end();
        });
    }
#endif
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& /*manager*/) { _end(); });
    }
}

ExternalEndWatcher::~ExternalEndWatcher() {
#ifdef Q_OS_UNIX
    // Back to the default: a signal after the loop ended ends the process as usual.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
#endif
}

void ExternalEndWatcher::_end() {
    if (_ended) {
        return;
    }
    _ended = true;
    _onEnd();
}

}  // namespace sopora
