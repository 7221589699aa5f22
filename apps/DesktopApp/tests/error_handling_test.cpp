/*
 * Checks where an exception that nobody caught ends up. The fixture collects console lines; the
 * first test sends one error there, then hands over a logger and expects the next error in its
 * records instead. The second starts coroutines detached, so no caller can catch what they throw,
 * and tells a real failure, which is reported, from work whose owner has been deleted, which ends
 * without a line.
 */
#include "core/console.hpp"
#include "core/detached.hpp"
#include "core/error/error_handler.hpp"
#include "desktop_test_support.hpp"
#include "keystal/services/logger_service.hpp"
#include "test_environment.hpp"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QPointer>

#include <gtest/gtest.h>

using keystal::testing::waitUntil;
using sopora::ErrorHandler;

namespace {

class ErrorHandlingTest : public sopora::testing::RegistryTest {
protected:
    QStringList console;
    // Declared after the list it writes to: members are destroyed in reverse order, so the capture
    // goes before the list does.
    sopora::ScopedConsoleCapture capture{[this](const QString& line) { console << line; }};
};

QCoro::Task<void> failLater(bool* reached) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    *reached = true;
    throw std::runtime_error("late failure");
}

QCoro::Task<void> workOf(QPointer<QObject> owner, bool* finished) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    // The QPointer turns null once its object is deleted, so this check has to come after the
    // wait; the flag below is set only for a living owner.
    sopora::ensureAlive(owner);
    *finished = true;
}

}  // namespace

TEST_F(ErrorHandlingTest, ErrorsGoToTheConsoleUntilTheLoggerIsHandedOver) {
    ErrorHandler::instance().handleError(std::make_exception_ptr(std::runtime_error("early")));
    EXPECT_EQ(console, QStringList{"❌ Unhandled error: early"});

    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder(logger);
    ErrorHandler::instance().setLogger(&logger);
    ErrorHandler::instance().handleError(std::make_exception_ptr(std::runtime_error("late")), "#0 main");
    EXPECT_EQ(console.size(), 1);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].message, "❌ Unhandled error: late\n#0 main");
    EXPECT_EQ(recorder.records()[0].tag, "ErrorHandler");
    EXPECT_EQ(recorder.records()[0].level, keystal::LogLevel::error);
}

TEST_F(ErrorHandlingTest, DetachedWorkReportsItsErrorsAndEndsQuietlyWhenItsOwnerIsGone) {
    bool reached = false;
    sopora::startDetached(failLater(&reached));
    ASSERT_TRUE(waitUntil([&] { return !console.isEmpty(); }));
    EXPECT_TRUE(reached);
    EXPECT_EQ(console, QStringList{"❌ Unhandled error: late failure"});

    bool finished = false;
    auto* owner = new QObject();
    sopora::startDetached(workOf(owner, &finished));
    // Deleted before the event loop runs again, so the 1 ms wait ends with the owner already gone.
    delete owner;
    bool otherFinished = false;
    QObject survivor;
    sopora::startDetached(workOf(&survivor, &otherFinished));
    // The survivor's work started later with the same delay, so its end shows that the first has
    // had its turn.
    ASSERT_TRUE(waitUntil([&] { return otherFinished; }));
    EXPECT_FALSE(finished);
    EXPECT_EQ(console.size(), 1) << "a vanished owner is not an error";
}
