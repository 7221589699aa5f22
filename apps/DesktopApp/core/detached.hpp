#pragma once
// The one way to start asynchronous work that nobody awaits: whatever it throws reaches ErrorHandler instead of
// vanishing with its task. Work that belongs to a QObject calls ensureAlive after each await, so it ends
// quietly when its owner was destroyed meanwhile.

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

void ensureAlive(const QPointer<QObject>& context);

void startDetached(QCoro::Task<void> work);
// The same for work whose result nobody looks at (it reports its own failures).
void startDetached(QCoro::Task<bool> work);

}  // namespace sopora
