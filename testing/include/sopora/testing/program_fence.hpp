#pragma once
// The fence between the tests and the machine. Both programs start system programs by name through the PATH
// search: power, locking, auto-start, elevation, firewall and the browser. A test that lets a program start one
// gets a ProgramFence: a private folder with a recording stub for every such program, and a PATH made of that
// folder and, one by one, the tools the test names. The real programs are never on it, so a stub that cannot run
// (a temporary folder mounted noexec, say) means "not found", never the real program; and the fence checks before
// anything runs that every listed name finds its stub and that the stubs do run, so such a test fails and says
// why.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sopora::testing {

// Every program either app may start, on either system, by the name the PATH search is given: a Windows command
// line run by a test on Linux looks up "shutdown" too. One list, testing/fenced_programs.txt, so that no stub can be
// forgotten.
std::span<const std::string_view> fencedPrograms();

// Variables that name a program to start (Qt's browser lookup reads them); a fenced environment has none.
std::span<const std::string_view> programVariables();

class ProgramFence {
public:
    // `tools`: programs the test itself needs (Xvfb, say), found on the PATH the test run was started with and
    // linked into the fence's folder. A fenced program is never accepted as a tool.
    explicit ProgramFence(const std::vector<std::string>& tools = {});
    ~ProgramFence();
    ProgramFence(const ProgramFence&) = delete;
    ProgramFence& operator=(const ProgramFence&) = delete;

    // Success when every fenced program resolves to its stub and the stubs run; otherwise what is wrong, and a
    // test must stop there: ASSERT_TRUE(fence.sound()).
    ::testing::AssertionResult sound() const;

    // The PATH for the test and the programs it starts: the stub folder, then the tools' folder.
    std::string path() const;
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path stubs() const { return root_ / "stubs"; }
    // The file the stubs append to: one line per call, the program's name and its arguments each after a "|"
    // ("systemctl|poweroff"), so that argument boundaries show.
    std::filesystem::path record() const { return root_ / "record"; }
    std::string recordText() const;
    std::vector<std::string> recorded() const;

    // From now on the stubs answer a call recorded as `call` (a whole line, "systemctl|is-enabled|x.service") with
    // `output` on standard output and `exitCode`; a later answer for the same call replaces an earlier one. Calls
    // nobody answered succeed, except `systemctl is-enabled`, which ends with 1 and "disabled" as the real one does
    // for a unit that is not enabled (or does not exist).
    void answer(std::string_view call, int exitCode, std::string_view output = {}) const;
    // `systemctl is-enabled <unit>` says "enabled" and succeeds: the unit starts at boot.
    void answerUnitEnabled(std::string_view unit) const;
    // Every call is answered as by default again.
    void forgetAnswers() const;
    std::filesystem::path answers() const { return root_ / "answers"; }

    // A D-Bus address of a socket that does not exist: for both buses, so a program can neither reach the
    // machine's buses nor start a session bus of its own.
    std::string deadBusAddress() const { return "unix:path=" + (root_ / "no-bus").string(); }

    // The absolute path of a tool named at construction; empty when it is not installed.
    std::filesystem::path tool(std::string_view name) const;

    // An environment for a child process with nothing of the machine's in it but the locale, the time zone and
    // sanitizer settings: PATH as above, HOME, XDG folders and PROGRAMDATA under `home`, the servers on loopback,
    // the product's web site on a loopback address nobody serves, D-Bus addresses that lead nowhere (so no bus is
    // reached or started), and no variable that names a program to start.
    std::map<std::string, std::string> environment(const std::filesystem::path& home) const;

private:
    std::string check() const;

    std::filesystem::path root_;
    std::map<std::string, std::filesystem::path, std::less<>> tools_;
};

// The PATH this test process was started with, before any fence replaced it. Tools are looked up there.
const std::string& inheritedPath();

// Puts the whole test process behind a fence for its lifetime: PATH is a fence's, programVariables() are unset,
// servers started in it listen on loopback, the product's web site points at loopback and both D-Bus addresses
// at a socket that does not exist. Linking sopora_test_fence_process does it before main(), and makes every test
// fail that starts a program through this fence without declaring it (expectPrograms). Calling it again is
// harmless.
void fenceThisProcess();

// The fence of the whole test process (set up by fenceThisProcess()). What a test makes it answer (answer(),
// answerUnitEnabled()) holds until that test ends.
const ProgramFence& processFence();

// Declares that the running test starts these programs through the process's fence on purpose, each given as a
// fenced name ("systemctl") or a whole recorded line ("systemctl|is-enabled|sopora-server.service"). Any other
// call recorded while the test runs fails it. Holds until the test ends; calls add up.
void expectPrograms(std::initializer_list<std::string_view> programs);

// The calls recorded by the process's fence since the running test started, one "name|argument..." line each.
std::vector<std::string> programsStartedInThisTest();

// What sopora_test_fence_process installs beside the fence: each test whose calls through the process's fence were
// not expected fails, and so does the run when a call arrives after the last test.
void installProcessFenceChecks();

// Of `lines` (recorded calls), those that none of `expected` allows, by name or by the whole line.
std::vector<std::string> unexpectedCalls(const std::vector<std::string>& lines,
                                         const std::vector<std::string>& expected);

}  // namespace sopora::testing
