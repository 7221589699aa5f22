/*
 * Parks coroutines on the opened() signal; open() zeroes the waiting count because its emit
 * releases all of them.
 */
#include "async_gate.hpp"

#include <QCoro/QCoroSignal>

namespace sopora::testing {

QCoro::Task<void> AsyncGate::wait() {
    if (!_open) {
        ++_waiting;
        co_await qCoro(this, &AsyncGate::opened);
    }
    ++_passed;
}

void AsyncGate::open(bool stayOpen) {
    _open = stayOpen;
    _waiting = 0;
    emit opened();
}

}  // namespace sopora::testing
