// The desktop's power commands through a recording process runner: the Windows and Linux command lines
// argument by argument, the order of the sleep sequence, and how a program that cannot start ends it.

#include "services/command_service.hpp"

#include "fake_process_runner.hpp"
#include "keystal/services/logger_service.hpp"
#include "test_environment.hpp"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using keystal::testing::LogRecorder;
using keystal::testing::runTask;
using sopora::testing::FakeProcessRunner;
using Kind = FakeProcessRunner::Kind;
namespace power = sopora::protocol::power;
using namespace std::chrono_literals;

namespace {

// Data and size are passed together, so the conversion does not depend on a terminating null.
const QString kSuspendScript = QString::fromUtf8(power::kSuspendScript.data(), power::kSuspendScript.size());
const QString kLockScript = QString::fromUtf8(power::kLockScreenOffScript.data(), power::kLockScreenOffScript.size());

// The command lines of `base` with a short sleep pause, so the sequence can be watched without waiting 3 s.
power::PowerCommandSet withPause(power::PowerCommandSet base, std::chrono::milliseconds pause) {
    // The set was passed by value, so the shared constant keeps its own pause, which the Windows
    // sleep test reads back as 3000 ms.
    base.sleep.pause = pause;
    return base;
}

// The kind is compared too, so a program started detached where it should be run to its end fails
// the test.
struct ExpectedCall {
    Kind kind;
    QString program;
    QStringList arguments;
};

void expectCalls(const FakeProcessRunner& runner, const std::vector<ExpectedCall>& expected) {
    // Guards the indexing below. A failed ASSERT leaves this helper but not the test that called
    // it.
    ASSERT_EQ(runner.calls().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runner.calls()[i].kind, expected[i].kind);
        EXPECT_EQ(runner.calls()[i].program, expected[i].program);
        EXPECT_EQ(runner.calls()[i].arguments, expected[i].arguments);
    }
}

class CommandServiceTest : public ::testing::Test {
protected:
    // Has to be declared before the scoped installation that refers to it, so that the
    // installation is undone before the runner is destroyed.
    FakeProcessRunner runner;
    sopora::platform::ScopedProcessRunner installed{runner};
    keystal::LoggerService logger;
    LogRecorder log{logger};
};

}  // namespace

TEST_F(CommandServiceTest, ShutdownAndRestartStartOneDetachedProgramEach) {
    const struct {
        const char* name;
        // A pointer to member lets one loop drive both operations, and each row pairs it with a
        // command set.
        QCoro::Task<bool> (sopora::CommandService::*operation)();
        const power::PowerCommandSet& commands;
        ExpectedCall call;
        const char* announcement;
    } cases[] = {
        {"windows shutdown",
         &sopora::CommandService::executeShutdown,
         power::kWindowsCommands,
         {Kind::detached, "shutdown", {"/s", "/f", "/t", "0"}},
         "⏻ Executing SHUTDOWN"},
        {"windows restart",
         &sopora::CommandService::executeRestart,
         power::kWindowsCommands,
         {Kind::detached, "shutdown", {"/r", "/f", "/t", "0"}},
         "🔄 Executing RESTART"},
        {"linux shutdown",
         &sopora::CommandService::executeShutdown,
         power::kLinuxCommands,
         {Kind::detached, "systemctl", {"poweroff"}},
         "⏻ Executing SHUTDOWN"},
        {"linux restart",
         &sopora::CommandService::executeRestart,
         power::kLinuxCommands,
         {Kind::detached, "systemctl", {"reboot"}},
         "🔄 Executing RESTART"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the fixture's runner and log. Without clearing them, the second row would
        // find two calls where one is expected.
        runner.clearCalls();
        log.clear();
        sopora::CommandService service(logger, c.commands);
        // The inner parentheses are needed because a call binds tighter than the .* operator.
        EXPECT_TRUE(runTask((service.*c.operation)()));
        expectCalls(runner, {c.call});
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].message, c.announcement);
        EXPECT_EQ(log.records()[0].level, keystal::LogLevel::warning);
        EXPECT_EQ(log.records()[0].tag, "CommandService");
    }
}

TEST_F(CommandServiceTest, AProgramThatCannotStartGivesFalseAndAnErrorLine) {
    // On Windows both operations start the same program, so this one entry fails both, and the
    // restart error names shutdown as well.
    runner.failToStart("shutdown");
    sopora::CommandService service(logger, power::kWindowsCommands);
    EXPECT_FALSE(runTask(service.executeShutdown()));
    EXPECT_FALSE(runTask(service.executeRestart()));
    // The service also logs announcements, so the error lines are picked out by their prefix.
    const auto errors = log.startingWith("❌");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].message, "❌ Error executing shutdown: Cannot start shutdown: not found");
    EXPECT_EQ(errors[1].message, "❌ Error executing restart: Cannot start shutdown: not found");
    EXPECT_EQ(errors[0].level, keystal::LogLevel::error);
}

TEST_F(CommandServiceTest, WindowsSleepSuspendsPausesRunsPowercfgToItsEndThenLocks) {
    // The pause is long enough to measure. A timer 5 % early fires at 142.5 ms, which still passes
    // the 140 ms bound below.
    sopora::CommandService service(logger, withPause(power::kWindowsCommands, 150ms));
    QElapsedTimer clock;
    // Keeps its negative value if powercfg is never run, so the timing check fails in that case
    // too.
    qint64 powercfgAt = -1;
    // The hook captures locals by reference, so it must not be called after this test body ends.
    runner.onRun = [&](const FakeProcessRunner::Call&) { powercfgAt = clock.elapsed(); };
    clock.start();

    EXPECT_TRUE(runTask(service.executeSleep()));
    expectCalls(runner, {
                            {Kind::detached, "powershell", {"-NoProfile", "-Command", kSuspendScript}},
                            {Kind::run, "powercfg", {"/h", "off"}},
                            {Kind::detached, "powershell", {"-NoProfile", "-Command", kLockScript}},
                        });
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(powercfgAt, 140) << "the hibernation switch comes after the pause";
    // A successful sequence logs its announcement and nothing for the single steps.
    EXPECT_EQ(log.messages(), QStringList{"😴 Executing SLEEP"});
    // The product's pause is the protocol library's 3 seconds.
    EXPECT_EQ(power::kWindowsCommands.sleep.pause, 3000ms);
}

TEST_F(CommandServiceTest, LinuxSleepSuspendsPausesThenLocksTheSessions) {
    // The pause is short because this test checks the order and not the timing. Unlike Windows,
    // there is no step between suspending and locking.
    sopora::CommandService service(logger, withPause(power::kLinuxCommands, 10ms));
    EXPECT_TRUE(runTask(service.executeSleep()));
    expectCalls(runner, {
                            {Kind::detached, "systemctl", {"suspend"}},
                            {Kind::detached, "loginctl", {"lock-sessions"}},
                        });
}

TEST_F(CommandServiceTest, AStepThatCannotStartEndsTheSleepSequence) {
    // The failed attempt is counted as a call. A missing powershell fails at the first step,
    // giving 1; a missing powercfg fails after the suspend call, giving 2, and the lock is not
    // reached.
    const struct {
        const char* missing;
        size_t callsMade;
    } cases[] = {{"powershell", 1}, {"powercfg", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        // A new runner for each row keeps the calls and the failing program of one row out of the
        // next.
        FakeProcessRunner local;
        // Takes the place of the fixture's runner for this pass, and is destroyed before the local
        // runner it refers to.
        sopora::platform::ScopedProcessRunner scoped(local);
        local.failToStart(c.missing);
        log.clear();
        sopora::CommandService service(logger, withPause(power::kWindowsCommands, 10ms));

        EXPECT_FALSE(runTask(service.executeSleep()));
        EXPECT_EQ(local.calls().size(), c.callsMade) << "nothing after the failed step runs";
        // The announcement is logged before the steps run, so the error is looked for in the last
        // line.
        EXPECT_EQ(log.messages().last(),
                  QStringLiteral("❌ Error executing sleep: Cannot start %1: not found").arg(c.missing));
    }
}
