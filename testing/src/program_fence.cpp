#include "sopora/testing/program_fence.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace sopora::testing {

namespace {

// From testing/fenced_programs.txt, the one list the scripts read too.
constexpr std::string_view kFencedPrograms[] = {
#include "fenced_programs.inc"
};

constexpr std::string_view kProgramVariables[] = {"BROWSER", "DEFAULT_BROWSER"};

constexpr const char* kLoopback = "127.0.0.1";
// The product's web site, on a loopback port nobody serves: no test reaches the real one.
constexpr const char* kDeadWebSite = "http://127.0.0.1:1";

// With the probe variable set a stub answers 42 and records nothing: that is how the fence checks they run.
constexpr int kProbeAnswer = 42;

// Only shell built-ins, and /bin/sh by absolute path: the stubs work with nothing else on PATH. The line is built
// first and written at once, so stubs running side by side do not mix their lines. A call answers as the last entry
// for its line in the answers file says ("<exit status>\t<output>\t<line>"), or else by default: success and a line
// nobody reads, but `systemctl is-enabled` as the real one answers for a unit that is not enabled, so nothing looks
// installed at boot unless a test says so.
std::string stubScript(const std::filesystem::path& record, const std::filesystem::path& answers) {
    return "#!/bin/sh\n"
           "if [ \"${SOPORA_FENCE_PROBE:-}\" = 1 ]; then exit " +
           std::to_string(kProbeAnswer) +
           "; fi\n"
           "line=\"${0##*/}\"\n"
           "for a in \"$@\"; do line=\"$line|$a\"; done\n"
           "printf '%s\\n' \"$line\" >> '" +
           record.string() +
           "'\n"
           "status=0\n"
           "output='stub output that must go nowhere'\n"
           "case \"$line\" in \"systemctl|is-enabled|\"*) status=1; output=disabled ;; esac\n"
           "if [ -f '" +
           answers.string() +
           "' ]; then\n"
           "  while IFS= read -r answer; do\n"
           "    if [ \"${answer#*\t*\t}\" = \"$line\" ]; then\n"
           "      status=\"${answer%%\t*}\"; output=\"${answer#*\t}\"; output=\"${output%%\t*}\"\n"
           "    fi\n"
           "  done < '" +
           answers.string() +
           "'\n"
           "fi\n"
           "printf '%s\\n' \"$output\"\n"
           "exit \"$status\"\n";
}

std::filesystem::path makeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sopora-fence-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a folder for the test fence: " + std::string(std::strerror(errno)));
    }
    return pattern;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Where the PATH search for `name` ends, as execvp does it: the first folder with an executable file of that name.
std::filesystem::path resolve(std::string_view name, const std::string& path) {
    for (const std::string& folder : split(path, ':')) {
        if (folder.empty()) {
            continue;
        }
        const auto candidate = std::filesystem::path(folder) / name;
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

bool isFenced(std::string_view name) {
    for (const std::string_view program : kFencedPrograms) {
        if (program == name) {
            return true;
        }
    }
    return false;
}

std::string& inheritedPathSlot() {
    static std::string path = [] {
        const char* value = std::getenv("PATH");
        return std::string(value != nullptr ? value : "/usr/bin:/bin");
    }();
    return path;
}

}  // namespace

std::span<const std::string_view> fencedPrograms() {
    return kFencedPrograms;
}

std::span<const std::string_view> programVariables() {
    return kProgramVariables;
}

const std::string& inheritedPath() {
    return inheritedPathSlot();
}

ProgramFence::ProgramFence(const std::vector<std::string>& tools) : root_(makeTempFolder()) {
    const std::string searched = inheritedPath();  // taken before anything below could change PATH
    std::filesystem::create_directories(stubs());
    std::filesystem::create_directories(root_ / "tools");
    const std::string script = stubScript(record(), answers());
    for (const std::string_view program : kFencedPrograms) {
        const auto file = stubs() / program;
        std::ofstream(file, std::ios::binary) << script;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    for (const std::string& name : tools) {
        if (isFenced(name) || name.find('/') != std::string::npos) {
            throw std::invalid_argument("not a tool a test may take past the fence: " + name);
        }
        const auto found = resolve(name, searched);
        if (found.empty()) {
            continue;
        }
        // A link, not a copy: the program runs from where it is installed, whatever TMPDIR's mount allows.
        const auto link = root_ / "tools" / name;
        std::filesystem::create_symlink(std::filesystem::canonical(found), link);
        tools_.emplace(name, link);
    }
}

ProgramFence::~ProgramFence() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string ProgramFence::path() const {
    return stubs().string() + ":" + (root_ / "tools").string();
}

std::string ProgramFence::check() const {
    const std::string fenced = path();
    for (const std::string_view program : kFencedPrograms) {
        const auto found = resolve(program, fenced);
        if (found.empty()) {
            return "the stub for \"" + std::string(program) + "\" in " + stubs().string() +
                   " cannot be run; is the temporary folder mounted noexec? Point TMPDIR at a folder that allows "
                   "running programs.";
        }
        if (found.parent_path() != stubs()) {
            return "\"" + std::string(program) + "\" resolves to " + found.string() + ", not to its stub";
        }
    }
    // The permission bits can say yes where the mount says no: run one stub for real.
    const std::string probe = (stubs() / kFencedPrograms[0]).string();
    std::vector<std::string> envStrings{"SOPORA_FENCE_PROBE=1", "PATH=" + fenced};
    std::vector<char*> envp;
    for (auto& entry : envStrings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = probe;
    std::array<char*, 2> argv{program.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        return "the stub programs in " + stubs().string() + " cannot be run (" + std::strerror(rc) +
               "); is the temporary folder mounted noexec? Point TMPDIR at a folder that allows running programs.";
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kProbeAnswer) {
        return "the stub " + probe + " did not answer the probe; is the temporary folder mounted noexec?";
    }
    return {};
}

::testing::AssertionResult ProgramFence::sound() const {
    const std::string problem = check();
    if (problem.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "The test fence is broken, so this test does not run: " << problem;
}

std::string ProgramFence::recordText() const {
    std::ifstream file(record(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> ProgramFence::recorded() const {
    return split(recordText(), '\n');
}

void ProgramFence::answer(std::string_view call, int exitCode, std::string_view output) const {
    const auto unfit = [](std::string_view text) { return text.find_first_of("\t\n") != std::string_view::npos; };
    if (unfit(call) || unfit(output) || call.find('|') == std::string_view::npos) {
        throw std::invalid_argument("not a call and an output a stub can answer: " + std::string(call));
    }
    // One write of one line: a stub reading the file meanwhile sees the entry whole or not at all.
    const std::string entry = std::to_string(exitCode) + "\t" + std::string(output) + "\t" + std::string(call) + "\n";
    std::ofstream(answers(), std::ios::binary | std::ios::app) << entry << std::flush;
}

void ProgramFence::answerUnitEnabled(std::string_view unit) const {
    answer("systemctl|is-enabled|" + std::string(unit), 0, "enabled");
}

void ProgramFence::forgetAnswers() const {
    std::error_code ignored;
    std::filesystem::remove(answers(), ignored);
}

std::filesystem::path ProgramFence::tool(std::string_view name) const {
    const auto found = tools_.find(name);
    return found == tools_.end() ? std::filesystem::path() : found->second;
}

std::map<std::string, std::string> ProgramFence::environment(const std::filesystem::path& home) const {
    std::map<std::string, std::string> result;
    for (const char* kept : {"LANG", "LC_ALL", "LC_CTYPE", "TZ", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                             "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(kept)) {
            result[kept] = value;
        }
    }
    const std::pair<const char*, const char*> folders[] = {
        {"PROGRAMDATA", "programdata"}, {"HOME", "home"},
        {"XDG_CONFIG_HOME", "config"},  {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},    {"XDG_STATE_HOME", "state"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [variable, folder] : folders) {
        const auto full = home / folder;
        std::filesystem::create_directories(full);
        result[variable] = full.string();
    }
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    result["PATH"] = path();
    result["SOPORA_LISTEN_ADDRESS"] = kLoopback;
    result["SOPORA_WEB_SITE"] = kDeadWebSite;
    result["DBUS_SESSION_BUS_ADDRESS"] = deadBusAddress();
    result["DBUS_SYSTEM_BUS_ADDRESS"] = deadBusAddress();
    return result;
}

const ProgramFence& processFence() {
    static const ProgramFence fence = [] {
        try {
            return ProgramFence();
        } catch (const std::exception& error) {
            // Before main(), so no test can report it: the run ends here rather than run unfenced.
            std::fprintf(stderr, "The test fence cannot be set up: %s\n", error.what());
            std::_Exit(2);
        }
    }();
    return fence;
}

void fenceThisProcess() {
    const ProgramFence& fence = processFence();
    // Even when its stubs cannot run, nothing else is on this PATH: a program started by mistake is not found.
    // Tests that start programs on purpose check a fence of their own and fail there with the reason.
    ::setenv("PATH", fence.path().c_str(), 1);
    for (const std::string_view variable : kProgramVariables) {
        ::unsetenv(std::string(variable).c_str());
    }
    ::setenv("SOPORA_LISTEN_ADDRESS", kLoopback, 1);
    ::setenv("SOPORA_WEB_SITE", kDeadWebSite, 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", fence.deadBusAddress().c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", fence.deadBusAddress().c_str(), 1);
}

std::vector<std::string> unexpectedCalls(const std::vector<std::string>& lines,
                                         const std::vector<std::string>& expected) {
    std::vector<std::string> unexpected;
    for (const std::string& line : lines) {
        const std::string name = line.substr(0, line.find('|'));
        const bool allowed = std::any_of(expected.begin(), expected.end(),
                                         [&](const std::string& entry) { return entry == name || entry == line; });
        if (!allowed) {
            unexpected.push_back(line);
        }
    }
    return unexpected;
}

namespace {

// What the running test declared, and where in the process's record its calls begin.
struct TestRecord {
    std::mutex mutex;
    std::size_t start = 0;
    std::vector<std::string> expected;
};

TestRecord& testRecord() {
    static TestRecord record;
    return record;
}

// The whole lines recorded from `start` on; `start` moves past them.
std::vector<std::string> callsSince(std::size_t& start) {
    const std::string text = processFence().recordText();
    const std::size_t end = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    if (end <= start) {
        return {};
    }
    auto lines = split(text.substr(start, end - start), '\n');
    start = end;
    return lines;
}

class ProcessFenceListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        processFence().forgetAnswers();
        TestRecord& record = testRecord();
        // Calls that arrived between tests stay in the window: they fail this test rather than go unseen.
        const std::lock_guard lock(record.mutex);
        record.expected.clear();
    }

    // Runs before the result printer's OnTestEnd (GoogleTest calls the listeners' OnTestEnd in reverse order), so
    // the failure belongs to the test and is printed with it.
    void OnTestEnd(const ::testing::TestInfo&) override {
        TestRecord& record = testRecord();
        std::vector<std::string> unexpected;
        {
            const std::lock_guard lock(record.mutex);
            unexpected = unexpectedCalls(callsSince(record.start), record.expected);
            record.expected.clear();
        }
        processFence().forgetAnswers();
        for (const std::string& call : unexpected) {
            ADD_FAILURE() << "This test (or a child of an earlier one) started \"" << call
                          << "\" through the test fence without expecting it. The call reached a stub; a program "
                             "a test starts on purpose is declared with sopora::testing::expectPrograms.";
        }
    }
};

// After the last test: a call that arrived then (from a child that outlived its test) fails the run.
class LateCallCheck : public ::testing::Environment {
public:
    void TearDown() override {
        TestRecord& record = testRecord();
        const std::lock_guard lock(record.mutex);
        for (const std::string& call : callsSince(record.start)) {
            ADD_FAILURE() << "The test fence recorded \"" << call << "\" after the last test ended.";
        }
    }
};

}  // namespace

void installProcessFenceChecks() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessFenceListener);  // gtest owns both
    ::testing::AddGlobalTestEnvironment(new LateCallCheck);
}

void expectPrograms(std::initializer_list<std::string_view> programs) {
    TestRecord& record = testRecord();
    const std::lock_guard lock(record.mutex);
    for (const std::string_view program : programs) {
        record.expected.emplace_back(program);
    }
}

std::vector<std::string> programsStartedInThisTest() {
    TestRecord& record = testRecord();
    const std::lock_guard lock(record.mutex);
    std::size_t start = record.start;
    return callsSince(start);
}

}  // namespace sopora::testing
