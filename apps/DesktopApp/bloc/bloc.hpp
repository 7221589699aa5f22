#pragma once
// The base of the application's state holders. Screens and the tray send events with add(); each event kind has
// one handler, started at once and not waiting for earlier ones, so handlers that await may overlap. A handler
// publishes a new immutable state, and stateChanged() fires only when it differs by value from the current one.
// Whatever a handler throws goes to ErrorHandler and leaves the state as it was. Once closed, a holder accepts no
// events and publishes nothing; a handler still awaiting something ends quietly at its next ensureAlive().

#include "core/detached.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <array>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace sopora {

class BlocBase : public QObject {
    Q_OBJECT

public:
    explicit BlocBase(QObject* parent = nullptr);

    bool isClosed() const { return _closed; }

    // Ends the holder: no further events are accepted and no further states published. Subclasses release what
    // they hold first and then await this.
    virtual QCoro::Task<void> close();

signals:
    // The state changed by value; read it with state().
    void stateChanged();

protected:
    // A handler keeps `const QPointer self(this)` across its awaits and calls ensureAlive(self) after each: that
    // ends it quietly when its holder was closed or destroyed meanwhile, so no handler touches a closed holder or
    // the services it released.
    void _startHandler(QCoro::Task<void> handler);

private:
    bool _closed = false;
};

namespace detail {

template <typename T, typename Variant>
struct VariantIndex;

template <typename T, typename... Ts>
struct VariantIndex<T, std::variant<Ts...>> {
    static constexpr std::size_t find() {
        constexpr bool matches[] = {std::is_same_v<T, Ts>...};
        for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
            if (matches[i]) {
                return i;
            }
        }
        return sizeof...(Ts);
    }
    static constexpr std::size_t value = find();
    static_assert(value < sizeof...(Ts), "the event is not one of this state holder's events");
};

}  // namespace detail

template <typename State, typename Event>
class Bloc : public BlocBase {
public:
    const State& state() const { return _state; }

    // Starts the event's handler at once. Events sent after close() are dropped.
    void add(Event event) {
        if (isClosed()) {
            return;
        }
        const auto& handler = _handlers[event.index()];
        if (!handler) {
            throw std::logic_error("no handler registered for this event");
        }
        _startHandler(handler(std::move(event)));
    }

protected:
    explicit Bloc(State initial, QObject* parent = nullptr) : BlocBase(parent), _state(std::move(initial)) {}

    // Registers the handler of one event kind. Handlers take their event by value: it must outlive their awaits.
    template <typename E, typename Self>
    void on(QCoro::Task<void> (Self::*handler)(E)) {
        static_assert(std::is_base_of_v<Bloc, Self>);
        _handlers[detail::VariantIndex<E, Event>::value] = [this, handler](Event event) {
            return (static_cast<Self*>(this)->*handler)(std::get<E>(std::move(event)));
        };
    }

    // Makes `next` the state unless it equals the current one or the holder is closed.
    void publish(State next) {
        if (isClosed() || next == _state) {
            return;
        }
        _state = std::move(next);
        emit stateChanged();
    }

private:
    State _state;
    std::array<std::function<QCoro::Task<void>(Event)>, std::variant_size_v<Event>> _handlers;
};

}  // namespace sopora
