/*
 * Runs a small shell script through QProcessRunner in its three forms: run to completion, start
 * detached, and start as a child that reports through signals. The fixture writes the script into
 * a temporary directory and points PATH and the script's variables there. A test steers the script
 * through STUB_EXIT and a "stop" file and reads back what it printed or recorded. Timeouts and
 * programs that cannot start are expected as ProcessError.
 */
#include "platform/qprocess_runner.hpp"
#include "sopora/testing/program_fence.hpp"
#include "test_environment.hpp"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using keystal::testing::runTask;
using keystal::testing::ScopedEnv;
using keystal::testing::waitUntil;
using sopora::platform::ProcessError;
using sopora::platform::QProcessRunner;

namespace {

// A recording stub program first on PATH: prints its arguments to stdout, the first one to stderr, appends
// them to a record file, can wait for a "stop" file (to stand for a long-running program) and exits with
// $STUB_EXIT.
class StubOnPath : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(fence.sound());
        QFile stub(dir.filePath("sopora-stub"));
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        // The output and the record line come before the wait loop, so a test can see them while
        // the stub is still running.
        stub.write(
            "#!/bin/sh\n"
            "echo \"out:$*\"\n"
            "echo \"err:$1\" >&2\n"
            "echo \"$*\" >> \"$STUB_RECORD\"\n"
            "if [ \"$1\" = wait ]; then while [ ! -e \"$STUB_STOP\" ]; do sleep 0.05; done; fi\n"
            "exit \"${STUB_EXIT:-0}\"\n");
        // The runner executes this file by name, so it needs the execute bit; closing first makes
        // sure the whole text has been written.
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Gives an empty string while the file does not exist yet, so a test can poll this before the
    // stub has written.
    QString record() const {
        QFile file(dir.filePath("record"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The stub needs `sleep` to wait; nothing else but the fence's stubs is on PATH.
    sopora::testing::ProgramFence fence{{"sleep"}};
    // Built before the environment members, whose initialisers use its path, and destroyed after
    // them.
    QTemporaryDir dir;
    ScopedEnv path{"PATH", QFile::encodeName(dir.path()) + ':' + QByteArray::fromStdString(fence.path())};
    ScopedEnv recordFile{"STUB_RECORD", QFile::encodeName(dir.filePath("record"))};
    ScopedEnv stopFile{"STUB_STOP", QFile::encodeName(dir.filePath("stop"))};
    QProcessRunner runner;
};

}  // namespace

TEST_F(StubOnPath, RunFindsTheProgramOnPathAndCapturesItsOutputAndExitCode) {
    ScopedEnv exitCode("STUB_EXIT", "3");
    const auto result = runTask(runner.run("sopora-stub", {"/s", "with space", "$HOME;rm"}));
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(result.crashed);
    // Arguments arrive one by one, untouched by any shell.
    EXPECT_EQ(result.standardOutput, "out:/s with space $HOME;rm\n");
    EXPECT_EQ(result.standardError, "err:/s\n");
}

TEST_F(StubOnPath, StartDetachedRunsTheProgramWithoutWaitingForIt) {
    runner.startDetached("sopora-stub", {"detached", "1"});
    // The test takes no output or exit code from a detached start, so the record file is the
    // evidence, and it may appear later.
    EXPECT_TRUE(waitUntil([this] { return record().contains("detached 1"); }));
}

TEST_F(StubOnPath, StartReportsOutputAndExitAsSignals) {
    auto child = runner.createChild("sopora-stub", {"wait"}, dir.path());
    QByteArray out;
    QByteArray err;
    std::optional<int> exitCode;
    // Connected before start(), so no early chunk is missed.
    QObject::connect(child.get(), &sopora::platform::ChildProcess::standardOutputReceived,
                     [&out](const QByteArray& chunk) { out += chunk; });
    QObject::connect(child.get(), &sopora::platform::ChildProcess::standardErrorReceived,
                     [&err](const QByteArray& chunk) { err += chunk; });
    QObject::connect(child.get(), &sopora::platform::ChildProcess::exited, [&exitCode](int code) { exitCode = code; });
    runTask(child->start());
    EXPECT_GT(child->processId(), 0);

    ASSERT_TRUE(waitUntil([&] { return out.contains("out:wait") && err.contains("err:wait"); }));
    EXPECT_FALSE(exitCode.has_value());
    // The loop sees the file at its next check, about 50 ms later, and the stub ends with its
    // default code 0.
    QFile stop(dir.filePath("stop"));
    ASSERT_TRUE(stop.open(QIODevice::WriteOnly));
    stop.close();
    ASSERT_TRUE(waitUntil([&] { return exitCode.has_value(); }));
    EXPECT_EQ(*exitCode, 0);
}

TEST_F(StubOnPath, TerminateEndsAStartedProgram) {
    auto child = runner.createChild("sopora-stub", {"wait"});
    std::optional<int> exitCode;
    QObject::connect(child.get(), &sopora::platform::ChildProcess::exited, [&exitCode](int code) { exitCode = code; });
    runTask(child->start());
    child->terminate();
    ASSERT_TRUE(waitUntil([&] { return exitCode.has_value(); }));
    // A program ended by terminate() reports -1, not an exit code of its own.
    EXPECT_EQ(*exitCode, -1);
}

TEST_F(StubOnPath, AProgramThatRunsPastItsTimeoutIsKilledAndReported) {
    // Nothing creates the "stop" file here, so the stub would wait forever without the 100 ms
    // limit.
    EXPECT_THROW(runTask(runner.run("sopora-stub", {"wait"}, std::chrono::milliseconds(100))), ProcessError);
}

TEST_F(StubOnPath, AMissingProgramCannotStartInAnyWay) {
    const QString missing = "sopora-no-such-program";
    // startDetached() throws from the call itself; the other two are checked through runTask().
    EXPECT_THROW(runner.startDetached(missing, {}), ProcessError);
    EXPECT_THROW(runTask(runner.run(missing, {})), ProcessError);
    EXPECT_THROW(runTask(runner.createChild(missing, {})->start()), ProcessError);
}
