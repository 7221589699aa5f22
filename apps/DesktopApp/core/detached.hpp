#pragma once
// The one way to start asynchronous work that nobody awaits: whatever it throws reaches ErrorHandler instead of
// vanishing with its task. And the one way for a coroutine that belongs to a QObject to find out, after an await,
// whether its object is still there:
//
//     const QPointer self(this);       // before the first co_await
//     co_await something();
//     ensureAlive(self);               // after each co_await, before touching a member
//
// ensureAlive throws ContextGone, which ends the work quietly: startDetached drops it without a report, and an
// awaiting caller that belongs to the same object ends with it.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>

namespace sopora {

// Thrown by ensureAlive; ends detached work without being reported as an error.
class ContextGone : public std::exception {
public:
    const char* what() const noexcept override { return "the object this work belonged to is gone"; }
};

// Throws ContextGone when `self` was destroyed, or, for an object that can be closed before it is destroyed (it
// has isClosed(), as the state holders do), when it was closed.
template <typename T>
void ensureAlive(const QPointer<T>& self) {
    if (self.isNull()) {
        throw ContextGone();
    }
    if constexpr (requires(const T& object) { static_cast<bool>(object.isClosed()); }) {
        if (self->isClosed()) {
            throw ContextGone();
        }
    }
}

void startDetached(QCoro::Task<void> work);
// The same for work whose result nobody looks at (it reports its own failures).
void startDetached(QCoro::Task<bool> work);

}  // namespace sopora
