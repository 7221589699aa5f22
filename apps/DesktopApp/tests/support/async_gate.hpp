#pragma once
// A point where test coroutines wait until the test lets them through, to hold an operation "in flight" while
// the test does something else, without timers.

#include <QCoro/QCoroTask>
#include <QObject>

namespace sopora::testing {

class AsyncGate : public QObject {
    Q_OBJECT

public:
    // Completes at the next open(), or at once when the gate was left open.
    QCoro::Task<void> wait();
    // Lets every waiter through; with `stayOpen` later waiters pass too.
    void open(bool stayOpen = false);

    int waiting() const { return _waiting; }
    // How many waiters have come through so far (they resume from the event loop, not inside open()).
    int passed() const { return _passed; }

signals:
    void opened();

private:
    int _waiting = 0;
    int _passed = 0;
    bool _open = false;
};

}  // namespace sopora::testing
