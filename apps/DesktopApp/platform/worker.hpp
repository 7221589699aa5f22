#pragma once
// Work that may block (a system call, a D-Bus round trip, a read of the OS's tables) runs on Qt's global thread
// pool, and its caller awaits the result, so the GUI thread never waits on the system. `work` must not throw: an
// exception cannot cross back here, so the caller's fallback value stands in for what it could not tell.

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace sopora::platform {

template <typename T, typename Work>
QFuture<T> onWorker(Work work, T fallback) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work), fallback = std::move(fallback)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->addResult(std::move(fallback));
        }
        promise->finish();
    });
    return future;
}

}  // namespace sopora::platform
