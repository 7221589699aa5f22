#pragma once
// The one way a service passes another's events on as its own: every event of `source` goes out as the same
// event of `target` until `target` is disposed, after which it publishes nothing, whatever its source still
// sends. The connection belongs to `target`, so it ends with it.

#include <QObject>

namespace sopora {

template <typename Source, typename Target, typename Owner, typename... Args>
void relayUntilDisposed(Source* source, void (Source::*event)(Args...), Target* target, void (Owner::*relayed)(Args...),
                        const bool& disposed) {
    QObject::connect(source, event, target, [target, relayed, &disposed](Args... args) {
        if (!disposed) {
            (target->*relayed)(args...);
        }
    });
}

}  // namespace sopora
