// The fence itself: every listed program finds its stub even where the real one is installed, a call is recorded,
// a stub that cannot run is reported before any test relies on it, and only named tools get past it. The process
// fence: the whole program is behind it before main(), a test that starts a program it did not declare fails (shown
// by running this program's own hidden cases in a child), and the canary that scripts/check-test-fence.sh needs.
#include "sopora/testing/program_fence.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace sopora::testing {
namespace {

// Runs `program` by name through the PATH search, as both apps start programs; the exit code, or -1.
int runByName(const std::string& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment) {
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argStrings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : environment) {
        envStrings.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : envStrings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches the PATH of the caller; the child's PATH is set the same for the search.
    const std::string previous = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", environment.at("PATH").c_str(), 1);
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::setenv("PATH", previous.c_str(), 1);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramFence, EveryListedProgramIsRecordedAndNothingElseIsOnThePath) {
    ProgramFence fence;
    ASSERT_TRUE(fence.sound());
    const auto environment = fence.environment(fence.root() / "user");
    EXPECT_EQ(environment.at("PATH"), fence.path());
    for (const auto& folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        EXPECT_EQ(fence.path().find(folder), std::string::npos) << fence.path();
    }
    for (const std::string_view variable : programVariables()) {
        EXPECT_FALSE(environment.contains(std::string(variable)));
    }
    EXPECT_EQ(environment.at("SOPORA_LISTEN_ADDRESS"), "127.0.0.1");

    std::vector<std::string> expected;
    for (const std::string_view program : fencedPrograms()) {
        ASSERT_EQ(runByName(std::string(program), {"poweroff", "two words"}, environment), 0) << program;
        expected.push_back(std::string(program) + "|poweroff|two words");
    }
    EXPECT_EQ(fence.recorded(), expected);
}

TEST(ProgramFence, AStubThatCannotRunIsReportedAndNeverFallsThroughToTheRealProgram) {
    ProgramFence fence;
    ASSERT_TRUE(fence.sound());
    // What a noexec mount does to every stub, done to one.
    std::filesystem::permissions(fence.stubs() / "systemctl", std::filesystem::perms::owner_read);
    const auto broken = fence.sound();
    ASSERT_FALSE(broken);
    EXPECT_NE(std::string(broken.message()).find("\"systemctl\""), std::string::npos) << broken.message();
    EXPECT_NE(std::string(broken.message()).find("noexec"), std::string::npos) << broken.message();
    // The real systemctl is not behind it: the search fails.
    EXPECT_EQ(runByName("systemctl", {"poweroff"}, fence.environment(fence.root() / "user")), -1);
    EXPECT_EQ(fence.recordText(), "");
}

TEST(ProgramFence, OnlyNamedToolsGetPastItAndNeverAFencedProgram) {
    ProgramFence fence({"sh", "sopora-no-such-tool"});
    ASSERT_TRUE(fence.sound());
    ASSERT_FALSE(fence.tool("sh").empty());
    EXPECT_EQ(runByName("sh", {"-c", "exit 7"}, fence.environment(fence.root() / "user")), 7);
    EXPECT_TRUE(fence.tool("sopora-no-such-tool").empty());
    EXPECT_EQ(runByName("ls", {}, fence.environment(fence.root() / "user")), -1) << "not named, not found";

    for (const char* forbidden : {"systemctl", "xdg-open", "/bin/sh"}) {
        EXPECT_THROW(ProgramFence({forbidden}), std::invalid_argument) << forbidden;
    }
}

TEST(ProgramFence, IsEnabledSaysNotEnabledUntilTheTestAnswersOtherwise) {
    ProgramFence fence;
    ASSERT_TRUE(fence.sound());
    const auto environment = fence.environment(fence.root() / "user");
    const auto exitCode = [&](const std::vector<std::string>& arguments) {
        return runByName("systemctl", arguments, environment);
    };
    struct Case {
        std::vector<std::string> arguments;
        int unanswered;
        int answered;  // after the answers below
    };
    const Case cases[] = {
        {{"is-enabled", "sopora-server.service"}, 1, 0},
        {{"is-enabled", "other.service"}, 1, 1},  // an answer is for its own line only
        {{"poweroff"}, 0, 3},
        {{"reboot"}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exitCode(c.arguments), c.unanswered) << c.arguments[0];
    }
    fence.answer("systemctl|poweroff", 7);
    fence.answer("systemctl|poweroff", 3);  // the later answer counts
    fence.answerUnitEnabled("sopora-server.service");
    for (const Case& c : cases) {
        EXPECT_EQ(exitCode(c.arguments), c.answered) << c.arguments[0] << " " << c.arguments.back();
    }
    fence.forgetAnswers();
    for (const Case& c : cases) {
        EXPECT_EQ(exitCode(c.arguments), c.unanswered) << c.arguments[0];
    }
    EXPECT_EQ(fence.recorded().size(), 3 * std::size(cases)) << "answered or not, every call is recorded";
    EXPECT_THROW(fence.answer("systemctl|is-enabled|a\tb", 0), std::invalid_argument);
    EXPECT_THROW(fence.answer("systemctl|status", 0, "two\nlines"), std::invalid_argument);
}

// Starts `program` by name with this process's own PATH and environment, as the code under test would; its exit
// code, or -1 when it could not be started.
int runInThisProcess(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ChildRun {
    int exitCode = -1;
    std::string output;
};

// Runs one hidden case of this very program in a child; the child is fenced by itself, as every test program is.
ChildRun runHiddenCase(const std::string& name) {
    const std::filesystem::path output = processFence().root() / ("child-" + name + ".txt");
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ProcessFenceHidden.DISABLED_" + name;
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::array<char*, 4> argv{self.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    ChildRun run;
    if (::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream file(output);
    run.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return run;
}

// Run only by the cases below, each in a child of its own.
TEST(ProcessFenceHidden, DISABLED_StartsAProgramItDoesNotExpect) {
    ASSERT_EQ(runInThisProcess("systemctl", {"poweroff"}), 0);
}

TEST(ProcessFenceHidden, DISABLED_StartsTheProgramsItDeclares) {
    expectPrograms({"systemctl", "shutdown|/s|/f|/t|0"});
    ASSERT_EQ(runInThisProcess("systemctl", {"poweroff"}), 0);
    ASSERT_EQ(runInThisProcess("shutdown", {"/s", "/f", "/t", "0"}), 0);
    EXPECT_EQ(programsStartedInThisTest(), (std::vector<std::string>{"systemctl|poweroff", "shutdown|/s|/f|/t|0"}));
}

TEST(ProcessFenceHidden, DISABLED_DeclaresALineAndStartsAnother) {
    expectPrograms({"shutdown|/r|/f|/t|0"});
    ASSERT_EQ(runInThisProcess("shutdown", {"/s", "/f", "/t", "0"}), 0);
}

// Declared in this order, so the second runs after the first has ended.
TEST(ProcessFenceHidden, DISABLED_AnswerEnabledForItself) {
    expectPrograms({"systemctl"});
    processFence().answerUnitEnabled("x.service");
    EXPECT_EQ(runInThisProcess("systemctl", {"is-enabled", "x.service"}), 0);
}

TEST(ProcessFenceHidden, DISABLED_AnswerEnabledNotForTheNextTest) {
    expectPrograms({"systemctl"});
    EXPECT_EQ(runInThisProcess("systemctl", {"is-enabled", "x.service"}), 1);
}

TEST(ProcessFence, TheWholeProgramIsFencedBeforeItsFirstTest) {
    const ProgramFence& fence = processFence();
    ASSERT_TRUE(fence.sound());
    EXPECT_EQ(std::string(std::getenv("PATH")), fence.path());
    EXPECT_NE(inheritedPath(), fence.path()) << "the PATH the run was started with is kept for the tools";
    EXPECT_EQ(std::string(std::getenv("SOPORA_LISTEN_ADDRESS")), "127.0.0.1");
    EXPECT_EQ(std::string(std::getenv("SOPORA_WEB_SITE")).rfind("http://127.0.0.1:", 0), 0u);
    for (const char* bus : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"}) {
        const std::string address = std::getenv(bus) != nullptr ? std::getenv(bus) : "";
        ASSERT_EQ(address.rfind("unix:path=", 0), 0u) << bus;
        EXPECT_FALSE(std::filesystem::exists(address.substr(std::string("unix:path=").size()))) << bus;
    }
    for (const std::string_view variable : programVariables()) {
        EXPECT_EQ(std::getenv(std::string(variable).c_str()), nullptr) << variable;
    }
}

TEST(ProcessFence, ATestThatStartsAProgramItDidNotDeclareFailsAndNamesTheCall) {
    ASSERT_TRUE(processFence().sound());
    const ChildRun child = runHiddenCase("StartsAProgramItDoesNotExpect");
    EXPECT_EQ(child.exitCode, 1) << child.output;
    EXPECT_NE(child.output.find("started \"systemctl|poweroff\" through the test fence without expecting it"),
              std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("[  FAILED  ] ProcessFenceHidden.DISABLED_StartsAProgramItDoesNotExpect"),
              std::string::npos)
        << child.output;

    const ChildRun wrongLine = runHiddenCase("DeclaresALineAndStartsAnother");
    EXPECT_EQ(wrongLine.exitCode, 1) << wrongLine.output;
    EXPECT_NE(wrongLine.output.find("\"shutdown|/s|/f|/t|0\" through the test fence"), std::string::npos)
        << wrongLine.output;
}

TEST(ProcessFence, ATestThatDeclaresWhatItStartsPasses) {
    ASSERT_TRUE(processFence().sound());
    const ChildRun child = runHiddenCase("StartsTheProgramsItDeclares");
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(ProcessFence, WhatATestMakesTheStubsAnswerEndsWithIt) {
    ASSERT_TRUE(processFence().sound());
    const ChildRun child = runHiddenCase("AnswerEnabled*");
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 2 tests"), std::string::npos) << child.output;
}

TEST(ProcessFence, UnexpectedCallsAreThoseNoDeclarationAllowsByNameOrWholeLine) {
    const std::vector<std::string> calls{"systemctl|poweroff", "systemctl|is-enabled|x", "getent|passwd|_sopora"};
    struct Case {
        std::vector<std::string> expected;
        std::vector<std::string> unexpected;
    };
    for (const Case& c : {
             Case{{}, calls},
             Case{{"systemctl"}, {"getent|passwd|_sopora"}},
             Case{{"systemctl|is-enabled|x", "getent"}, {"systemctl|poweroff"}},
             Case{{"systemctl|is-enabled"}, {"systemctl|poweroff", "systemctl|is-enabled|x", "getent|passwd|_sopora"}},
             Case{{"systemctl", "getent"}, {}},
         }) {
        EXPECT_EQ(unexpectedCalls(calls, c.expected), c.unexpected);
    }
}

// The canary of scripts/check-test-fence.sh: a call that goes past this program's fence, to the PATH the run was
// started with, as a program started before the fence or without one would. The script lays a tripwire for every
// fenced program first on that PATH, names their folder in SOPORA_FENCE_TRIPWIRES, and fails unless this call, and
// nothing else, reaches one. The call is made only where it resolves into that folder: never to a real program.
TEST(ProcessFence, CanaryReachesATripwireBeyondTheFence) {
    const char* tripwires = std::getenv("SOPORA_FENCE_TRIPWIRES");
    if (tripwires == nullptr) {
        GTEST_SKIP() << "run by scripts/check-test-fence.sh only";
    }
    std::filesystem::path found;
    for (std::string_view rest = inheritedPath(); !rest.empty();) {
        const auto colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "systemctl";
        if (::access(candidate.c_str(), X_OK) == 0) {
            found = candidate;
            break;
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    ASSERT_FALSE(found.empty()) << "no tripwire for systemctl on the inherited PATH";
    ASSERT_EQ(std::filesystem::canonical(found.parent_path()), std::filesystem::canonical(tripwires))
        << "systemctl is not the tripwire here, so the canary does not call it: " << found;
    std::string program = found.string();
    std::string argument = "sopora-fence-canary";
    std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "a tripwire answers 1";
    EXPECT_TRUE(programsStartedInThisTest().empty()) << "the call went past the fence, not into it";
}

}  // namespace
}  // namespace sopora::testing
