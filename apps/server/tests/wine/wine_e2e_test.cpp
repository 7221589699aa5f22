// "Sopora Server.exe", the Windows build, running under Wine and talked to from Linux over loopback: what Wine
// runs for real (Winsock, the dual-stack socket, the console's Ctrl+C, CreateProcessW and the child's own
// splitting of its command line, wide-character paths, the log file) is checked here; the rest is left to
// the unit tests. Started by scripts/windows-test.sh, which builds the programs, makes a throw-away Wine prefix
// and names everything in the environment:
//   SOPORA_WINE              the wine launcher
//   SOPORA_WINE_SERVER       "Sopora Server.exe"
//   SOPORA_WINE_STUB         the recording stand-in for the power programs
//   SOPORA_WINE_PROGRAMDATA  the prefix's ProgramData folder as Linux sees it (PROGRAMDATA of every program)
//   WINEPREFIX               the prefix
#include "sopora/testing/program_fence.hpp"
#include "support/server_process.hpp"
#include "support/test_client.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace sopora::server {
namespace {

using namespace std::chrono_literals;
using test::ServerProcess;
using test::TestClient;

// Starting a Windows program under Wine takes a second or two; more on a busy machine.
constexpr auto kStartTimeout = 60s;

std::filesystem::path required(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set: run scripts/windows-test.sh");
    }
    return value;
}

// The same file as a Windows program under Wine names it: Wine's drive Z: is the Linux root.
std::string windowsPath(const std::filesystem::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

class ServerUnderWine : public ::testing::Test {
protected:
    ServerUnderWine()
        : wine_(required("SOPORA_WINE")),
          server_(required("SOPORA_WINE_SERVER")),
          prefix_(required("WINEPREFIX")),
          soporaData_(required("SOPORA_WINE_PROGRAMDATA") / "Sopora"),
          port_(test::freePort()) {
        // Every test starts from an empty folder of its own in the prefix.
        std::filesystem::remove_all(soporaData_);
        // The one list of programs either app may start: a decoy for each, first on Windows' PATH. The server takes
        // every system program from the system folder, where scripts/windows-test.sh laid the recording stand-ins;
        // a decoy that runs records its full path, which no check expects.
        std::filesystem::create_directories(stubs());
        for (const std::string_view name : testing::fencedPrograms()) {
            std::filesystem::copy_file(required("SOPORA_WINE_STUB"), stubs() / (std::string(name) + ".exe"));
        }
        test::writeFile(soporaData_ / "server_config.json", R"({"port":)" + std::to_string(port_) + "}");
    }
    ~ServerUnderWine() override {
        std::error_code ignored;
        std::filesystem::remove_all(soporaData_, ignored);
    }

    std::filesystem::path stubs() const { return dir_.path() / "stubs"; }
    std::filesystem::path record() const { return dir_.path() / "record.txt"; }
    std::string recorded() const { return test::readFile(record()); }
    std::string log() const { return test::readFile(soporaData_ / "Sopora Server.log"); }

    std::map<std::string, std::string> environment() const {
        const auto passOn = [](const char* name, const char* fallback) {
            const char* value = std::getenv(name);
            return std::string(value != nullptr ? value : fallback);
        };
        return {
            {"WINEPREFIX", prefix_.string()},
            {"WINEDEBUG", "-all"},
            // The decoys, first on the Windows PATH; the overrides that run the system folder's stand-ins.
            {"WINEPATH", windowsPath(stubs())},
            {"WINEDLLOVERRIDES", passOn("WINEDLLOVERRIDES", "")},
            {"SOPORA_STUB_RECORD", windowsPath(record())},
            {"PATH", passOn("PATH", "/usr/bin:/bin")},
            {"HOME", passOn("HOME", "/nonexistent")},
            {"XDG_CONFIG_HOME", passOn("XDG_CONFIG_HOME", "/nonexistent")},
            {"LC_ALL", "C.UTF-8"},
        };
    }

    std::unique_ptr<ServerProcess> start() {
        auto process = std::make_unique<ServerProcess>(wine_, environment(), std::vector<std::string>{server_});
        EXPECT_TRUE(process->waitForStdout("Waiting for connections...\n", kStartTimeout))
            << process->stdoutText() << process->stderrText();
        // The wake check's line follows the start lines from a thread of its own.
        EXPECT_TRUE(test::waitUntil([&] { return !wakeLine(process->stdoutText()).empty(); }, kStartTimeout))
            << process->stdoutText();
        return process;
    }

    TestClient connect(const std::string& host = "127.0.0.1") {
        auto client = TestClient::connect(port_, test::toHost(host));
        if (!client) {
            throw std::runtime_error("cannot connect to " + host);
        }
        return std::move(*client);
    }

    std::string request(const std::string& message, const std::string& host = "127.0.0.1") {
        auto client = connect(host);
        client.send(message);
        client.waitClosed(5s);
        return client.received();
    }

    std::vector<std::string> messages() const { return test::logMessages(log()); }

    // The first whole "Wake-on-LAN: ..." line of `output`, without its end; "" while there is none.
    static std::string wakeLine(const std::string& output) {
        const auto at = output.find("Wake-on-LAN: ");
        const auto end = at == std::string::npos ? at : output.find('\n', at);
        return end == std::string::npos ? std::string() : output.substr(at, end - at);
    }

    test::TempDir dir_;
    std::filesystem::path wine_;
    std::filesystem::path server_;
    std::filesystem::path prefix_;
    std::filesystem::path soporaData_;
    std::uint16_t port_;
};

TEST_F(ServerUnderWine, ServesBothLoopbackFamiliesAndStopsOnTheLocalStopRequest) {
    auto server = start();
    EXPECT_EQ(request("SOPR:1.0:status"), "SOPR:online\n");
    EXPECT_EQ(request("SOPR:1.0:status\n", "::1"), "SOPR:online\n");
    EXPECT_EQ(request("checkServerStatus"), "online");
    EXPECT_EQ(request("SOPR:2.2.0:stop_server", "::1"), "SOPR:ok\n");
    EXPECT_EQ(server->waitExit(10s), 0);

    const auto port = std::to_string(port_);
    // The throw-away prefix holds no driver key for the adapters Wine reports, and Wine's power API knows no
    // device, so whether a magic packet wakes this "PC" cannot be told.
    const std::string wake = wakeLine(log());
    EXPECT_EQ(wake.rfind("Wake-on-LAN: unknown", 0), 0u) << wake;
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "📋 Loaded port " + port + " from config",
                              "=== Sopora Server ===",
                              "Listening on port " + port,
                              "Waiting for connections...",
                              wake,
                              "[STATUS] Check from 127.0.0.1",
                              "[STATUS] Check from ::1",
                              "Stop requested via TCP",
                              "Stopping server...",
                          }));
    // The console carries the same UTF-8 bytes with bare LF line ends; nothing went to standard error.
    EXPECT_EQ(server->stdoutText(), log());
    EXPECT_EQ(server->stderrText(), "");
}

TEST_F(ServerUnderWine, SubscriberGetsHeartbeatsAndPowerProgramsGetTheirExactArguments) {
    auto server = start();
    auto phone = connect("::1");
    phone.send("SOPR:1.0:subscribe");
    ASSERT_TRUE(phone.readUntil("SOPR:ok\n", 5s));
    ASSERT_TRUE(phone.readUntil([&] { return test::countOccurrences(phone.received(), "SOPR:heartbeat\n") >= 2; }, 5s));

    phone.send("SOPR:1.0:shutdown");
    ASSERT_TRUE(test::waitUntil([&] { return test::lines(recorded()).size() == 1; }, 10s)) << recorded();
    phone.send("SOPR:1.0:sleep");
    ASSERT_TRUE(test::waitUntil([&] { return test::lines(recorded()).size() == 4; }, 15s)) << recorded();
    auto started = test::lines(recorded());
    // Bare names: the system folder's stand-ins ran, never a decoy on PATH.
    // powercfg and the lock script start back to back, and each stub writes from its own process.
    std::sort(started.begin() + 2, started.end());
    // Each script reached powershell as one argument, quotes and spaces intact.
    EXPECT_EQ(started,
              (std::vector<std::string>{
                  "shutdown|/s|/f|/t|0",
                  "powershell|-NoProfile|-Command|(Add-Type '[DllImport(\"powrprof.dll\")]public static extern bool "
                  "SetSuspendState(bool hibernate,bool forceCritical,bool disableWakeEvent);' -Name Import -Namespace "
                  "Native -PassThru)::SetSuspendState($false,$true,$false)",
                  "powercfg|/h|off",
                  "powershell|-NoProfile|-Command|Add-Type -TypeDefinition 'using System;using "
                  "System.Runtime.InteropServices;public class ScreenOff{[DllImport(\"user32.dll\")]public static "
                  "extern bool LockWorkStation();[DllImport(\"user32.dll\")]static extern IntPtr SendMessage(IntPtr "
                  "h,uint m,IntPtr w,IntPtr l);public static void Lock(){LockWorkStation();SendMessage((IntPtr)0xFFFF,"
                  "0x0112,(IntPtr)0xF170,(IntPtr)2);}}';[ScreenOff]::Lock()",
              }));
    EXPECT_TRUE(phone.readUntil([&] { return phone.receivedWithoutHeartbeats() == "SOPR:ok\nSOPR:ok\nSOPR:ok\n"; }, 5s))
        << phone.received();
    // The programs' output went to NUL, not to the server's console.
    EXPECT_EQ(server->stdoutText().find("stub output"), std::string::npos);

    phone.shutdownWrite();
    ASSERT_TRUE(test::waitUntil([&] { return log().find("[-] Device disconnected: ::1") != std::string::npos; }, 5s));
    EXPECT_EQ(request("SOPR:2.2.0:stop_server"), "SOPR:ok\n");
    EXPECT_EQ(server->waitExit(10s), 0);
    const auto lines = messages();
    for (const std::string line : {"[+] Device connected: ::1 (app v1.0)", "[POWER] SHUTDOWN requested by ::1",
                                   "[SLEEP] SLEEP requested by ::1"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

// The neighbour table is read through the IP helper API on every connection while the switch is on; a loopback
// peer has no entry there, so the one at 127.0.0.3 is trusted by its address and the one at 127.0.0.2 is not.
TEST_F(ServerUnderWine, OnlyTrustedPhonesSwitchThePcOff) {
    test::writeFile(
        soporaData_ / "server_config.json",
        R"({"port":)" + std::to_string(port_) +
            R"(,"requireTrusted":true,"trusted":[{"name":"Tablet","mac":"","ip":"127.0.0.3"}],"testMode":false})");
    auto server = start();
    const auto from = [&](const std::string& address) {
        auto client = TestClient::connect(port_, TestClient::Options{.bindAddress = address});
        if (!client) {
            throw std::runtime_error("cannot connect from " + address);
        }
        return std::move(*client);
    };
    auto stranger = from("127.0.0.2");
    stranger.send("SOPR:1.0:subscribe");
    ASSERT_TRUE(stranger.readUntil("SOPR:ok\n", 5s));
    stranger.send("SOPR:1.0:shutdown");
    ASSERT_TRUE(stranger.waitClosed(5s));
    EXPECT_EQ(stranger.receivedWithoutHeartbeats(), "SOPR:ok\nSOPR:error:unauthorized\n");

    auto tablet = from("127.0.0.3");
    tablet.send("SOPR:1.0:subscribe");
    ASSERT_TRUE(tablet.readUntil("SOPR:ok\n", 5s));
    tablet.send("SOPR:1.0:shutdown");
    ASSERT_TRUE(test::waitUntil([&] { return recorded() == "shutdown|/s|/f|/t|0\n"; }, 10s)) << recorded();

    EXPECT_EQ(request("SOPR:2.2.0:stop_server"), "SOPR:ok\n");
    EXPECT_EQ(server->waitExit(10s), 0);
    const auto lines = messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[SECURITY] Blocked SHUTDOWN from 127.0.0.2 (not trusted)"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[POWER] SHUTDOWN requested by 127.0.0.3"), lines.end());
}

// The desktop app replaces the file in one step when its security settings change; the server takes them up
// without a restart.
TEST_F(ServerUnderWine, ChangedSecuritySettingsApplyWithoutARestart) {
    auto server = start();
    const auto config = soporaData_ / "server_config.json";
    test::writeFile(config.string() + ".new",
                    R"({"port":)" + std::to_string(port_) + R"(,"requireTrusted":true,"trusted":[]})");
    std::filesystem::rename(config.string() + ".new", config);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return log().find(
                       "🔒 Security settings changed: only trusted phones may switch this PC off (0 trusted), "
                       "test mode off\n") != std::string::npos;
        },
        10s))
        << log();

    auto stranger = TestClient::connect(port_, TestClient::Options{.bindAddress = "127.0.0.2"});
    ASSERT_TRUE(stranger);
    stranger->send("Shutdown");
    ASSERT_TRUE(stranger->waitClosed(5s));
    EXPECT_EQ(stranger->received(), "");
    EXPECT_EQ(request("SOPR:2.2.0:stop_server"), "SOPR:ok\n");
    EXPECT_EQ(server->waitExit(10s), 0);
    EXPECT_EQ(recorded(), "");
}

// Wine turns SIGINT into the console's Ctrl+C event, which reaches the server's console handler. SIGTERM it
// handles itself by ending the process without any event, and it cannot send Ctrl+Break to another process
// (GenerateConsoleCtrlEvent fails), so Ctrl+Break, closing the console, log-off and shutdown are not shown here.
TEST_F(ServerUnderWine, CtrlCStopsWithExitCodeZeroAndEachRunAppendsToTheLog) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto server = start();
        auto subscriber = connect();
        subscriber.send("SOPR:1.0:subscribe");
        ASSERT_TRUE(subscriber.readUntil("SOPR:ok\n", 5s));
        server->signal(SIGINT);
        EXPECT_EQ(server->waitExit(10s), 0);
        EXPECT_TRUE(subscriber.waitClosed(5s));
        const auto lines = messages();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Received shutdown signal, stopping server..."), lines.end());
    }
    EXPECT_EQ(test::countOccurrences(log(), "=== Sopora Server ===\n"), 2u);
    EXPECT_EQ(test::countOccurrences(log(), "Received shutdown signal, stopping server...\n"), 2u);
}

// The installer's way to end a server started at boot: --stop sends the stop request to the configured port on
// 127.0.0.1 and ends with 0 once nothing serves there; with none running, one line on standard error and 1.
TEST_F(ServerUnderWine, TheStopSwitchEndsTheRunningServerAndSaysWhenNoneRuns) {
    const std::string where = "127.0.0.1:" + std::to_string(port_);
    auto server = start();
    ServerProcess stopping(wine_, environment(), {server_, "--stop"});
    EXPECT_EQ(stopping.waitExit(kStartTimeout + 20s), 0) << stopping.stderrText();
    EXPECT_EQ(stopping.stdoutText(), "Sopora Server on " + where + " has stopped\n");
    EXPECT_EQ(server->waitExit(10s), 0);
    EXPECT_EQ(messages().back(), "Stopping server...");

    ServerProcess again(wine_, environment(), {server_, "--stop"});
    EXPECT_EQ(again.waitExit(kStartTimeout + 10s), 1);
    EXPECT_EQ(again.stdoutText(), "");
    EXPECT_EQ(again.stderrText(), "Sopora Server is not running: nothing answers on " + where + "\n");
}

// The server may run elevated on a folder users can write: a log that is a second name of another file, or a link
// in the log's place, would have it append to that file. It says so in one line and serves on without a log.
TEST_F(ServerUnderWine, ALinkedLogIsRefusedAndTheServerServesWithoutIt) {
    const auto outside = dir_.path() / "outside.txt";
    const auto logFile = soporaData_ / "Sopora Server.log";
    for (const bool hardLink : {true, false}) {
        SCOPED_TRACE(hardLink ? "hard link" : "symbolic link");
        test::writeFile(outside, "not the server's\n");
        std::filesystem::remove(logFile);
        if (hardLink) {
            std::filesystem::create_hard_link(outside, logFile);
        } else {
            std::filesystem::create_symlink(outside, logFile);
        }
        auto server = start();
        EXPECT_EQ(request("SOPR:1.0:status"), "SOPR:online\n");
        EXPECT_EQ(request("SOPR:2.2.0:stop_server"), "SOPR:ok\n");
        EXPECT_EQ(server->waitExit(10s), 0);
        const std::string error = server->stderrText();
        EXPECT_EQ(test::lines(error).size(), 1u) << error;
        EXPECT_EQ(error.rfind("⚠️ Could not open log file: open ", 0), 0u) << error;
        EXPECT_NE(error.find(": refused: "), std::string::npos) << error;
        EXPECT_EQ(test::readFile(outside), "not the server's\n");
    }
}

TEST_F(ServerUnderWine, PortInUseEndsWithExitCodeOne) {
    const test::PortHolder holder(port_);
    ASSERT_TRUE(holder.listening());

    ServerProcess server(wine_, environment(), {server_});
    EXPECT_EQ(server.waitExit(kStartTimeout), 1);
    // Winsock's own words for the cause vary (Wine has none); the line and what it names do not.
    const auto port = std::to_string(port_);
    const auto error = server.stderrText();
    EXPECT_EQ(error.rfind("❌ Server error: failed to listen on 0.0.0.0:" + port + ": bind: ", 0), 0u) << error;
    EXPECT_EQ(test::lines(error).size(), 1u) << error;
    EXPECT_EQ(messages(), (std::vector<std::string>{"📋 Loaded port " + port + " from config"}));
}

}  // namespace
}  // namespace sopora::server
