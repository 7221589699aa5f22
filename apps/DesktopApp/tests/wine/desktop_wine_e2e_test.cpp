// sopora_desktop.exe from the deployable folder, running under Wine with the windows platform on a virtual display
// and talked to from Linux over 127.0.0.1: the embedded server answers a phone and its power words reach
// recording stand-ins, a second start ends with 0 and brings the first one's window forward, and a minimized start
// stays hidden; with the standalone marker it launches "Sopora Server.exe" beside itself, and a later run adopts
// the server that runs instead of starting another; shown, its network page measures without starting any program.
// Every system program comes from the prefix's system folder, where the script laid the recording stand-ins;
// decoys of the same names lie first on PATH and are never run. Started by scripts/windows-test.sh, which builds
// everything, makes the throw-away Wine prefix and the display, and names them in the environment:
//   SOPORA_WINE              the wine launcher
//   SOPORA_WINE_DESKTOP_DIR  the deployable folder (cmake --install of the Windows build)
//   SOPORA_WINE_STUB         the recording stand-in for the power programs
//   SOPORA_WINE_PROGRAMDATA  the prefix's ProgramData folder as Linux sees it
//   WINEPREFIX, DISPLAY      the prefix and the virtual display
#include "sopora/testing/program_fence.hpp"
#include "support/server_process.hpp"
#include "support/test_client.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace sopora::server {
namespace {

using namespace std::chrono_literals;
using test::ServerProcess;
using test::TestClient;

// Starting a Windows program under Wine takes a few seconds; more on a busy machine.
constexpr auto kStartTimeout = 90s;
const std::string kTitle = "Sopora Desktop";

std::filesystem::path required(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set: run scripts/windows-test.sh");
    }
    return value;
}

std::string passOn(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// The same file as a Windows program under Wine names it: Wine's drive Z: is the Linux root.
std::string windowsPath(const std::filesystem::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

class DesktopUnderWine : public ::testing::Test {
protected:
    DesktopUnderWine()
        : wine_(required("SOPORA_WINE")),
          deployed_(required("SOPORA_WINE_DESKTOP_DIR")),
          soporaData_(required("SOPORA_WINE_PROGRAMDATA") / "Sopora"),
          port_(test::freePort()) {
        std::filesystem::remove_all(soporaData_);
        std::filesystem::create_directories(stubs());
        // The one list of programs either app may start: a decoy for each, first on Windows' PATH; a decoy that
        // runs records its full path rather than its bare name. Not for `reg`, `cmd` and `tasklist`, which this
        // fixture and the script start by name through Wine, which looks on PATH.
        for (const std::string_view name : sopora::testing::fencedPrograms()) {
            if (name != "reg" && name != "cmd" && name != "tasklist") {
                std::filesystem::copy_file(required("SOPORA_WINE_STUB"), stubs() / (std::string(name) + ".exe"));
            }
        }
        // The desktop's preferences live in the prefix's registry: each test starts from none (a standalone start
        // also writes the log-on Run value) and a port of its own.
        wine({"reg", "delete", R"(HKCU\Software\Sopora)", "/f"});
        wine({"reg", "delete", R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)", "/v", "sopora_desktop", "/f"});
        EXPECT_EQ(wine({"reg", "add", R"(HKCU\Software\Sopora\sopora_desktop)", "/v", "server_port", "/t", "REG_DWORD",
                        "/d", std::to_string(port_), "/f"}),
                  0);
    }
    ~DesktopUnderWine() override {
        for (auto& process : started_) {
            if (!process->waitExit(0ms)) {
                process->signal(SIGKILL);
                process->waitExit(10s);
            }
        }
        // A standalone server a test left running.
        if (auto client = TestClient::connect(port_)) {
            client->send("SOPR:2.2.0:stop_server");
            client->waitClosed(2s);
        }
        std::error_code ignored;
        std::filesystem::remove_all(soporaData_, ignored);
    }

    std::filesystem::path stubs() const { return dir_.path() / "stubs"; }
    std::filesystem::path record() const { return dir_.path() / "record.txt"; }
    std::filesystem::path tasklistRecord() const { return dir_.path() / "tasklist.txt"; }
    std::string recorded() const { return test::readFile(record()); }
    std::string serverLog() const { return test::readFile(soporaData_ / "Sopora Server.log"); }

    std::map<std::string, std::string> environment() const {
        return {
            {"WINEPREFIX", required("WINEPREFIX").string()},
            {"WINEDEBUG", "-all"},
            // The script's: no debugger, so a crash ends the program at once.
            {"WINEDLLOVERRIDES", passOn("WINEDLLOVERRIDES", "")},
            {"WINEPATH", windowsPath(stubs())},
            {"SOPORA_STUB_RECORD", windowsPath(record())},
            {"SOPORA_TASKLIST_RECORD", windowsPath(tasklistRecord())},
            // Fenced like every app the tests start: the servers on loopback only, the update check to a loopback
            // address nobody serves.
            {"SOPORA_LISTEN_ADDRESS", "127.0.0.1"},
            {"SOPORA_WEB_SITE", "http://127.0.0.1:1"},
            {"DISPLAY", required("DISPLAY").string()},
            {"PATH", passOn("PATH", "/usr/bin:/bin")},
            {"HOME", passOn("HOME", "/nonexistent")},
            {"XDG_CONFIG_HOME", passOn("XDG_CONFIG_HOME", "/nonexistent")},
            {"LC_ALL", "C.UTF-8"},
        };
    }

    // A Windows program run to its end; its exit code.
    int wine(std::vector<std::string> arguments) const {
        ServerProcess process(wine_, environment(), arguments);
        return process.waitExit(kStartTimeout).value_or(-1);
    }

    ServerProcess& startDesktop(const std::filesystem::path& folder, std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), (folder / "sopora_desktop.exe").string());
        started_.push_back(std::make_unique<ServerProcess>(wine_, environment(), arguments));
        return *started_.back();
    }

    // The phone's status check, retried until the port answers.
    bool answersOnline() const {
        return test::waitUntil(
            [&] {
                auto phone = TestClient::connect(port_);
                if (!phone) {
                    return false;
                }
                phone->send("SOPR:1.0:status");
                phone->waitClosed(5s);
                return phone->received() == "SOPR:online\n";
            },
            kStartTimeout);
    }

    // How many windows of that title the display shows.
    static int visibleWindows() {
        const std::string command = "xdotool search --onlyvisible --name '^" + kTitle + "$' 2>/dev/null | wc -l";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            throw std::runtime_error("cannot run xdotool");
        }
        int count = 0;
        if (std::fscanf(pipe, "%d", &count) != 1) {
            count = -1;
        }
        ::pclose(pipe);
        return count;
    }

    test::TempDir dir_;
    std::filesystem::path wine_;
    std::filesystem::path deployed_;
    std::filesystem::path soporaData_;
    std::uint16_t port_;
    std::vector<std::unique_ptr<ServerProcess>> started_;
};

TEST_F(DesktopUnderWine, EmbeddedItServesAPhoneStaysHiddenWhenMinimizedAndASecondStartShowsIt) {
    ServerProcess& first = startDesktop(deployed_, {"--minimized"});
    ASSERT_TRUE(first.waitForStdout("🚀 Starting minimized...", kStartTimeout))
        << first.stdoutText() << first.stderrText();
    ASSERT_TRUE(answersOnline());

    auto phone = TestClient::connect(port_);
    ASSERT_TRUE(phone);
    phone->send("SOPR:1.0:subscribe");
    ASSERT_TRUE(phone->readUntil("SOPR:ok\n", 10s));
    ASSERT_TRUE(phone->readUntil("SOPR:heartbeat\n", 10s));
    phone->send("SOPR:1.0:shutdown");
    // The shutdown reaches the system folder's stand-in, once, and nothing else starts a program.
    const auto shutdowns = [&] {
        std::vector<std::string> found;
        for (const std::string& line : test::lines(recorded())) {
            if (line.rfind("shutdown|", 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    };
    ASSERT_TRUE(test::waitUntil([&] { return !shutdowns().empty(); }, 30s)) << recorded();
    EXPECT_EQ(shutdowns(), std::vector<std::string>{"shutdown|/s|/f|/t|0"});
    EXPECT_EQ(test::lines(recorded()), std::vector<std::string>{"shutdown|/s|/f|/t|0"}) << "no decoy on PATH ran";
    EXPECT_EQ(visibleWindows(), 0) << "a minimized start shows no window";

    // A log-on start of a second copy has nothing to do; a start by the user brings the window forward.
    for (const bool minimized : {true, false}) {
        SCOPED_TRACE(minimized);
        ServerProcess& second =
            startDesktop(deployed_, minimized ? std::vector<std::string>{"--minimized"} : std::vector<std::string>{});
        EXPECT_EQ(second.waitExit(kStartTimeout), 0);
        EXPECT_NE(second.stdoutText().find("🚀 Sopora is already running"), std::string::npos) << second.stdoutText();
    }
    ASSERT_TRUE(first.waitForStdout("🚀 Another start asked for the window", 30s)) << first.stdoutText();
    EXPECT_EQ(test::countOccurrences(first.stdoutText(), "Another start asked for the window"), 1u);
    EXPECT_TRUE(test::waitUntil([] { return visibleWindows() == 1; }, 30s));
    EXPECT_FALSE(first.waitExit(0ms)) << "the first copy keeps running";
    EXPECT_TRUE(answersOnline());
}

// The network page measures every 2 seconds while the window is shown (a start by the user shows it and starts the
// measurement): the default route's address and the adapter's MAC come from the IP helper API in-process, so in 30 s
// of ticks no program is started at all.
TEST_F(DesktopUnderWine, ShownItsNetworkMeasurementStartsNoProgram) {
    ServerProcess& desktop = startDesktop(deployed_, {"--minimized"});
    ASSERT_TRUE(desktop.waitForStdout("🚀 Starting minimized...", kStartTimeout))
        << desktop.stdoutText() << desktop.stderrText();
    ServerProcess& second = startDesktop(deployed_);
    EXPECT_EQ(second.waitExit(kStartTimeout), 0);
    ASSERT_TRUE(desktop.waitForStdout("🚀 Another start asked for the window", 30s)) << desktop.stdoutText();
    ASSERT_TRUE(test::waitUntil([] { return visibleWindows() == 1; }, 30s));
    // A span of ticks, not a wait for a condition: what is checked is that nothing happens in it.
    std::this_thread::sleep_for(30s);
    EXPECT_FALSE(desktop.waitExit(0ms)) << desktop.stdoutText() << desktop.stderrText();
    EXPECT_EQ(visibleWindows(), 1);
    EXPECT_EQ(recorded(), "") << "a program was started while the window was shown";
}

TEST_F(DesktopUnderWine, StandaloneItLaunchesTheServerBesideItAndALaterRunAdoptsIt) {
    const auto app = dir_.path() / "Sopora app";
    std::filesystem::copy(deployed_, app, std::filesystem::copy_options::recursive);
    test::writeFile(app / "standalone.mode", "");

    ServerProcess& desktop = startDesktop(app, {"--minimized"});
    ASSERT_TRUE(desktop.waitForStdout("🚀 Starting minimized...", kStartTimeout)) << desktop.stdoutText();
    // The port reached the server through its configuration file, written by the desktop.
    ASSERT_TRUE(answersOnline()) << serverLog();
    EXPECT_EQ(test::countOccurrences(serverLog(), "=== Sopora Server ===\n"), 1u) << serverLog();
    EXPECT_NE(serverLog().find("Listening on port " + std::to_string(port_)), std::string::npos) << serverLog();

    // A desktop that goes away leaves the server serving; the next run adopts it rather than starting another.
    desktop.signal(SIGKILL);
    desktop.waitExit(10s);
    ASSERT_TRUE(answersOnline());
    std::filesystem::remove(tasklistRecord());
    ServerProcess& later = startDesktop(app, {"--minimized"});
    ASSERT_TRUE(later.waitForStdout("🚀 Starting minimized...", kStartTimeout)) << later.stdoutText();
    // The witness that the later run has decided: it asked the process table and heard of the one server (only an
    // answer of none leads to a start of its own), and asked again on a later tick of following the adopted
    // server's log; every answer it got names that one server.
    const auto answers = [&] { return test::lines(test::readFile(tasklistRecord())); };
    ASSERT_TRUE(test::waitUntil([&] { return answers().size() >= 2; }, kStartTimeout))
        << test::readFile(tasklistRecord());
    for (const std::string& answer : answers()) {
        EXPECT_EQ(answer, "Sopora Server.exe|1") << "only the adopted server, every time";
    }
    EXPECT_EQ(test::countOccurrences(serverLog(), "=== Sopora Server ===\n"), 1u) << serverLog();
    EXPECT_TRUE(answersOnline());
}

}  // namespace
}  // namespace sopora::server
