/*
 * Routes end signals and the end of the desktop session into one callback that runs at most once.
 */
#include "app/external_end.hpp"

#include "platform/os.hpp"

#include <QGuiApplication>
#include <QSessionManager>

namespace sopora {

ExternalEndWatcher::ExternalEndWatcher(std::function<void()> onEnd, QObject* parent)
    : QObject(parent), _onEnd(std::move(onEnd)) {
    platform::watchEndSignals(*this, [this] { _end(); });
    // The application object must already exist, otherwise the session's end is not watched.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& /*manager*/) { _end(); });
    }
}

ExternalEndWatcher::~ExternalEndWatcher() {
    platform::stopWatchingEndSignals();
}

void ExternalEndWatcher::_end() {
    // A signal and a session end may both arrive; only the first counts.
    if (_ended) {
        return;
    }
    _ended = true;
    _onEnd();
}

}  // namespace sopora
