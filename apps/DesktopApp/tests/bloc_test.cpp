/*
 * Exercises the Bloc state holder through a small counter. Events added to it run coroutine
 * handlers, and these publish new states that the tests read back along with the change signal. A
 * gate shared between fixture and holder decides when a waiting handler may go on, which lets a
 * test close or destroy the holder while a handler is suspended. The holder keeps the gate by
 * reference, so the gate has to outlive it.
 */
#include "bloc/bloc.hpp"

#include "async_gate.hpp"
#include "core/error/error_handler.hpp"
#include "desktop_test_support.hpp"
#include "keystal/services/logger_service.hpp"
#include "test_environment.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

using keystal::testing::LogRecorder;
using keystal::testing::runTask;
using keystal::testing::waitUntil;
using sopora::testing::AsyncGate;

namespace {

struct CounterState {
    int value = 0;
    // Equality goes by value, so Set{0} on a fresh holder yields a state equal to the initial one.
    bool operator==(const CounterState&) const = default;
};

struct Set {
    int value;
};
// Publishes its value once the gate opens.
struct SetLater {
    int value;
};
struct Fail {};

using CounterEvent = std::variant<Set, SetLater, Fail>;

class CounterBloc : public sopora::Bloc<CounterState, CounterEvent> {
public:
    explicit CounterBloc(AsyncGate& gate) : Bloc(CounterState{}), _gate(gate) {
        on(&CounterBloc::_onSet);
        on(&CounterBloc::_onSetLater);
        on(&CounterBloc::_onFail);
    }

    // Counts the delayed handlers that got past the liveness check, which tells one that finished
    // from one that ended early.
    int finishedLater = 0;

private:
    QCoro::Task<void> _onSet(Set event) {
        publish({event.value});
        co_return;
    }
    QCoro::Task<void> _onSetLater(SetLater event) {
        // Taken before the first suspension, while the object still exists. A QPointer turns null
        // when its QObject is destroyed, and this one lives in the coroutine frame, not in the
        // holder.
        const QPointer self(this);
        co_await _gate.wait();
        // Has to stand before any member is touched, because the holder may have been closed or
        // destroyed during the wait.
        sopora::ensureAlive(self);
        ++finishedLater;
        publish({event.value});
    }
    QCoro::Task<void> _onFail(Fail) {
        throw std::runtime_error("handler exploded");
        // Never reached, but its presence makes this function a coroutine, so the exception is
        // kept in the task and does not escape from the call itself.
        co_return;
    }

    AsyncGate& _gate;
};

// Errors that reach ErrorHandler are recorded through its logger.
class BlocTest : public sopora::testing::RegistryTest {
protected:
    void SetUp() override { sopora::ErrorHandler::instance().setLogger(&errorLogger); }

    QStringList errors() const { return errorRecorder.messages(); }

    keystal::LoggerService errorLogger;
    LogRecorder errorRecorder{errorLogger};
    AsyncGate gate;
};

}  // namespace

TEST_F(BlocTest, StateChangesAreSignalledOnlyWhenTheValueChanges) {
    CounterBloc bloc(gate);
    QSignalSpy changes(&bloc, &sopora::BlocBase::stateChanged);
    bloc.add(Set{0});
    EXPECT_EQ(changes.count(), 0);
    bloc.add(Set{3});
    bloc.add(Set{3});
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(bloc.state().value, 3);
}

TEST_F(BlocTest, AWaitingHandlerDoesNotHoldBackLaterEvents) {
    CounterBloc bloc(gate);
    bloc.add(SetLater{7});
    bloc.add(SetLater{8});
    bloc.add(Set{1});
    EXPECT_EQ(bloc.state().value, 1);
    EXPECT_EQ(gate.waiting(), 2);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return bloc.finishedLater == 2; }));
    // The released handlers overwrite the 1 in the order they were added, 7 and then 8.
    EXPECT_EQ(bloc.state().value, 8);
}

TEST_F(BlocTest, AFailingHandlerReachesErrorHandlerAndLeavesTheStateForLaterEvents) {
    CounterBloc bloc(gate);
    bloc.add(Set{2});
    bloc.add(Fail{});
    EXPECT_EQ(bloc.state().value, 2);
    EXPECT_EQ(errors(), QStringList{"❌ Unhandled error: handler exploded"});
    bloc.add(Set{4});
    EXPECT_EQ(bloc.state().value, 4);
}

TEST_F(BlocTest, AClosedHolderTakesNoEventsAndAHandlerStillWaitingEndsQuietly) {
    CounterBloc bloc(gate);
    QSignalSpy changes(&bloc, &sopora::BlocBase::stateChanged);
    bloc.add(SetLater{5});
    runTask(bloc.close());
    EXPECT_TRUE(bloc.isClosed());
    bloc.add(Set{9});
    gate.open();
    // The gate's own count is polled because a handler that ends early leaves no trace in the
    // holder to wait for.
    ASSERT_TRUE(waitUntil([this] { return gate.passed() == 1; }));
    EXPECT_EQ(bloc.finishedLater, 0);
    EXPECT_EQ(bloc.state().value, 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(BlocTest, AHandlerWhoseHolderWasDestroyedEndsQuietly) {
    auto bloc = std::make_unique<CounterBloc>(gate);
    bloc->add(SetLater{5});
    bloc.reset();
    gate.open();
    ASSERT_TRUE(waitUntil([this] { return gate.passed() == 1; }));
    EXPECT_TRUE(errors().isEmpty());
}
