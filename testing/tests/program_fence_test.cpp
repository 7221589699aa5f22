// The fence itself: every listed program finds its stub even where the real one is installed, a call is recorded,
// a stub that cannot run is reported before any test relies on it, and only named tools get past it.
#include "sopora/testing/program_fence.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace sopora::testing
