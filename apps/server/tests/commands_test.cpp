#include "commands/commands.hpp"

#include "commands/posix_process_starter.hpp"
#include "logging/logger.hpp"
#include "sopora/testing/program_fence.hpp"
#include "support/fake_process_starter.hpp"
#include "support/test_env.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace sopora::server {
namespace {

using namespace std::chrono_literals;
namespace power = protocol::power;
using Argv = std::vector<std::string>;

// PowerCommands with a recording starter and the console captured in a file.
class PowerCommandsTest : public ::testing::Test {
protected:
    PowerCommandsTest()
        : consolePath_(env_.root() / "console.txt"),
          console_(std::fopen(consolePath_.c_str(), "w")),
          logger_(console_, console_) {}
    ~PowerCommandsTest() override { std::fclose(console_); }

    std::string console() const { return test::readFile(consolePath_); }

    test::IsolatedEnvironment env_;
    std::filesystem::path consolePath_;
    std::FILE* console_;
    Logger logger_;
    test::FakeProcessStarter starter_;
};

TEST_F(PowerCommandsTest, ShutdownAndRestartStartOneProgramEach) {
    PowerCommands windows(starter_, logger_, power::kWindowsCommands);
    windows.shutdown();
    windows.restart();
    PowerCommands onLinux(starter_, logger_, power::kLinuxCommands);
    onLinux.shutdown();
    onLinux.restart();
    EXPECT_EQ(starter_.argvs(), (std::vector<Argv>{
                                    {"shutdown", "/s", "/f", "/t", "0"},
                                    {"shutdown", "/r", "/f", "/t", "0"},
                                    {"systemctl", "poweroff"},
                                    {"systemctl", "reboot"},
                                }));
    EXPECT_EQ(console(), "");
}

TEST_F(PowerCommandsTest, MissingProgramIsReportedOnTheConsoleOnly) {
    starter_.makeMissing("shutdown");
    PowerCommands commands(starter_, logger_, power::kWindowsCommands);
    commands.shutdown();
    EXPECT_EQ(console(), "❌ Command failed: start \"shutdown\": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(env_.programData() / "Sopora"));  // nothing reached a log file
}

TEST_F(PowerCommandsTest, SleepSequenceRunsInOrderWithThePauseBetween) {
    struct Case {
        const char* name;
        power::PowerCommandSet set;
        std::vector<Argv> expected;
    };
    auto windows = power::kWindowsCommands;
    auto onLinux = power::kLinuxCommands;
    // Long enough that "right after" below, far under it, still holds on a busy machine.
    windows.sleep.pause = onLinux.sleep.pause = 1s;
    const Case cases[] = {
        {"windows",
         windows,
         {{"powershell", "-NoProfile", "-Command", std::string(power::kSuspendScript)},
          {"powercfg", "/h", "off"},
          {"powershell", "-NoProfile", "-Command", std::string(power::kLockScreenOffScript)}}},
        {"linux", onLinux, {{"systemctl", "suspend"}, {"loginctl", "lock-sessions"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeProcessStarter starter;
        PowerCommands commands(starter, logger_, c.set);
        asio::io_context io;
        bool finished = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await commands.windowsSleep();
                finished = true;
            },
            asio::detached);
        io.run();
        ASSERT_TRUE(finished);
        const auto calls = starter.calls();
        ASSERT_EQ(starter.argvs(), c.expected);
        EXPECT_GE(calls[1].at - calls[0].at, c.set.sleep.pause);          // suspend, then the pause
        EXPECT_LT(calls.back().at - calls[1].at, c.set.sleep.pause / 2);  // the rest right after it: no second pause
    }
}

TEST_F(PowerCommandsTest, SleepStepFailures) {
    // Suspend and lock failures are silent; only the hibernation switch is reported, and the rest still runs.
    auto windows = power::kWindowsCommands;
    windows.sleep.pause = 1ms;
    starter_.makeMissing("powershell");
    starter_.makeMissing("powercfg");
    PowerCommands commands(starter_, logger_, windows);
    asio::io_context io;
    asio::co_spawn(io, commands.windowsSleep(), asio::detached);
    io.run();
    EXPECT_EQ(console(), "❌ Command failed: start \"powercfg\": No such file or directory\n");
}

// The real POSIX starter behind a program fence: the recording stubs are all it can find.
class PosixProcessStarterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fence_.sound()); }
    std::string record() const { return fence_.recordText(); }

    testing::ProgramFence fence_;
    test::ScopedEnv path_{"PATH", fence_.path()};
};

TEST_F(PosixProcessStarterTest, PassesArgumentsLiterallyWithoutAShell) {
    asio::io_context io;
    PosixProcessStarter starter(io.get_executor(), 10ms);
    // What a shell would split, expand or substitute arrives as it was given, one argument each.
    const std::string_view args[] = {"two words", "$(echo x)", "$HOME", "a;b", "\"quoted\"", "*", ""};
    ASSERT_FALSE(starter.start("systemctl", args));
    ASSERT_TRUE(test::waitUntil([&] { return !record().empty(); }, 5s));
    EXPECT_EQ(record(), "systemctl|two words|$(echo x)|$HOME|a;b|\"quoted\"|*|\n");
}

TEST_F(PosixProcessStarterTest, ReportsAMissingProgram) {
    asio::io_context io;
    PosixProcessStarter starter(io.get_executor());
    const auto error = starter.start("no-such-program", {});
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(starter.runningChildren(), 0u);
}

TEST_F(PosixProcessStarterTest, FinishedChildrenAreReapedWithoutWaiting) {
    asio::io_context io;
    PosixProcessStarter starter(io.get_executor(), 10ms);
    const std::string_view args[] = {"poweroff"};
    for (int i = 0; i < 5; ++i) {
        ASSERT_FALSE(starter.start("systemctl", args));
    }
    EXPECT_EQ(starter.runningChildren(), 5u);  // start() returned without waiting for any of them
    // The reaper keeps the io_context busy only while children are left; run() returns once all are reaped.
    io.run_for(5s);
    EXPECT_EQ(starter.runningChildren(), 0u);
    EXPECT_EQ(test::lines(record()).size(), 5u);
}

}  // namespace
}  // namespace sopora::server
