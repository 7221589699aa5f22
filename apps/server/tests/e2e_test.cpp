// The built "Sopora Server" binary as a user or the desktop app runs it: exit codes, signals, the log file.
// Each run is behind a program fence: only recording stubs on PATH, temporary user folders, and the server kept to
// 127.0.0.1 unless a test checks the default of every address; nothing real is ever started.
#include "sopora/testing/program_fence.hpp"
#include "sopora/wake/wake.hpp"
#include "support/server_process.hpp"
#include "support/test_client.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

namespace sopora::server {
namespace {

using namespace std::chrono_literals;
using test::ServerProcess;
using test::TestClient;

// The built server under a name of this test program's own. A desktop app in standalone mode takes any process
// named "Sopora Server" for its server, as it should on a user's PC; a desktop test running beside this one must
// not find these. A hard link where the temporary folder allows it, a copy otherwise.
const std::filesystem::path& serverBinary() {
    static const test::TempDir folder;
    static const std::filesystem::path binary = [] {
        const auto path = folder.path() / ("SopSrv-" + std::to_string(::getpid()));
        std::error_code linkError;
        std::filesystem::create_hard_link(SOPORA_SERVER_BINARY, path, linkError);
        if (linkError) {
            std::filesystem::copy_file(SOPORA_SERVER_BINARY, path);
        }
        return path;
    }();
    return binary;
}
const std::filesystem::path& kBinary = serverBinary();
// The server's wake line at start is the wake check of this same machine, which the test can work out itself.
const std::string kWakeLine = wake::logLine(wake::evaluate(wake::readFacts({})));
const std::regex kLogLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");

class ServerBinary : public ::testing::Test {
protected:
    ServerBinary() : port_(test::freePort()) { writeConfig(R"({"port":)" + std::to_string(port_) + "}"); }

    void SetUp() override { ASSERT_TRUE(fence_.sound()); }

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path programData() const { return root() / "programdata"; }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path stubs() const { return fence_.stubs(); }
    std::filesystem::path logFile() const { return programData() / "Sopora" / "Sopora Server.log"; }
    std::string recorded() const { return fence_.recordText(); }
    std::string log() const { return test::readFile(logFile()); }

    void writeConfig(const std::string& content) const {
        test::writeFile(programData() / "Sopora" / "server_config.json", content);
    }

    std::map<std::string, std::string> environment() const {
        auto environment = fence_.environment(root());
        environment["TZ"] = "UTC";
        return environment;
    }

    // Starts the binary and waits until it serves. A server that finds its leased port taken by a program of
    // another kind ends at once; it is started again on a new lease, with the rest of its configuration unchanged.
    std::unique_ptr<ServerProcess> start(const std::map<std::string, std::string>& env,
                                         const std::filesystem::path& binary = kBinary) {
        const bool hadLog = std::filesystem::is_regular_file(logFile());
        const std::string logBefore = hadLog ? log() : std::string();
        for (int attempt = 1;; ++attempt) {
            auto process = std::make_unique<ServerProcess>(binary, env);
            // Serving, and the wake check's line written (it follows the start lines from a thread of its own).
            const bool serving = process->waitForStdout("Waiting for connections...\n", 10s) &&
                                 test::waitUntil([&] { return hasWakeLine(process->stdoutText()); }, 10s);
            if (serving || attempt == 3 || !lostItsPort(*process)) {
                EXPECT_TRUE(serving) << process->stdoutText() << process->stderrText();
                return process;
            }
            const auto configFile = programData() / "Sopora" / "server_config.json";
            std::string config = test::readFile(configFile);
            const std::string old = R"("port":)" + std::to_string(port_);
            port_ = test::freePort();
            if (const auto at = config.find(old); at != std::string::npos) {
                config.replace(at, old.size(), R"("port":)" + std::to_string(port_));
            }
            test::writeFile(configFile, config);
            // The log as it was before the attempt that failed.
            if (hadLog) {
                test::writeFile(logFile(), logBefore);
            } else if (std::filesystem::is_regular_file(logFile())) {
                std::filesystem::remove(logFile());
            }
        }
    }

    static bool hasWakeLine(const std::string& output) {
        const auto at = output.find("Wake-on-LAN: ");
        return at != std::string::npos && output.find('\n', at) != std::string::npos;
    }

    static bool lostItsPort(ServerProcess& process) {
        if (!process.waitExit(10s)) {
            return false;
        }
        const std::string output = process.stdoutText() + process.stderrText();
        return output.find("failed to listen") != std::string::npos && output.find("in use") != std::string::npos;
    }
    std::unique_ptr<ServerProcess> start() { return start(environment()); }

    TestClient connect(const std::string& host = "127.0.0.1") {
        auto client = TestClient::connect(port_, test::toHost(host));
        if (!client) {
            throw std::runtime_error("cannot connect to " + host);
        }
        return std::move(*client);
    }

    // A phone at another loopback address: no neighbour entry exists for it, so it is known by its address.
    TestClient connectFrom(const std::string& bindAddress) {
        auto client = TestClient::connect(port_, TestClient::Options{.bindAddress = bindAddress});
        if (!client) {
            throw std::runtime_error("cannot connect from " + bindAddress);
        }
        return std::move(*client);
    }

    std::string requestFrom(const std::string& bindAddress, const std::string& message) {
        auto client = connectFrom(bindAddress);
        client.send(message);
        client.waitClosed(5s);
        return client.received();
    }

    void writeSecurityConfig(const std::string& members) const {
        writeConfig(R"({"port":)" + std::to_string(port_) + "," + members + "}");
    }

    std::string request(const std::string& message, const std::string& host = "127.0.0.1") {
        auto client = connect(host);
        client.send(message);
        client.waitClosed(5s);
        return client.received();
    }

    std::vector<std::string> messages() const { return test::logMessages(log()); }

    test::TempDir dir_;
    testing::ProgramFence fence_;
    std::uint16_t port_;
};

TEST_F(ServerBinary, ServesAndStopsOnTheLocalStopRequest) {
    auto server = start();
    EXPECT_EQ(request("SOPR:1.0:status"), "SOPR:online\n");
    EXPECT_EQ(request("checkServerStatus"), "online");
    EXPECT_EQ(request("SOPR:2.2.0:stop_server"), "SOPR:ok\n");
    EXPECT_EQ(server->waitExit(5s), 0);

    auto expected = std::vector<std::string>{
        "📋 Loaded port " + std::to_string(port_) + " from config",
        "=== Sopora Server ===",
        "Listening on port " + std::to_string(port_),
        "Waiting for connections...",
        kWakeLine,
        "[STATUS] Check from 127.0.0.1",
    };
    expected.push_back("Stop requested via TCP");
    expected.push_back("Stopping server...");
    EXPECT_EQ(messages(), expected);

    // The console shows the same lines; nothing went to standard error.
    EXPECT_EQ(server->stdoutText(), log());
    EXPECT_EQ(server->stderrText(), "");
}

// Without the loopback switch, as a user runs it: every address, IPv4 and IPv6 on one socket.
TEST_F(ServerBinary, ListensOnEveryAddressByDefault) {
    auto env = environment();
    env.erase("SOPORA_LISTEN_ADDRESS");
    auto server = start(env);
    EXPECT_EQ(request("SOPR:1.0:status", "127.0.0.2"), "SOPR:online\n");
    auto v6 = TestClient::connect(port_, test::toHost("::1"));
    if (!v6) {
        GTEST_SKIP() << "no IPv6 loopback on this machine: the IPv6 half is not checked";
    }
    v6->send("SOPR:1.0:status\n");
    v6->waitClosed(5s);
    EXPECT_EQ(v6->received(), "SOPR:online\n");
    EXPECT_TRUE(test::waitUntil([&] { return log().find("[STATUS] Check from ::1\n") != std::string::npos; }, 5s));
}

// With it, only the one loopback address answers; a value that is no loopback address keeps it to 127.0.0.1 too.
TEST_F(ServerBinary, TheListenAddressSwitchKeepsItToOneLoopbackAddress) {
    for (const std::string value : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(value);
        auto env = environment();
        env["SOPORA_LISTEN_ADDRESS"] = value;
        auto server = start(env);
        EXPECT_EQ(request("SOPR:1.0:status"), "SOPR:online\n");
        EXPECT_FALSE(TestClient::connect(port_, test::toHost("127.0.0.2")).has_value());
        EXPECT_FALSE(TestClient::connect(port_, test::toHost("::1")).has_value());
        server->signal(SIGTERM);
        EXPECT_EQ(server->waitExit(5s), 0);
        // Read once the program has ended and its output is drained, so a late note is never missed.
        const bool noted = value != "127.0.0.1";
        EXPECT_EQ(
            server->stderrText().find("⚠️ SOPORA_LISTEN_ADDRESS \"0.0.0.0\" is neither 127.0.0.1 nor ::1") == 0,
            noted)
            << server->stderrText();
    }
}

TEST_F(ServerBinary, HelpAndVersionPrintAndLeaveARunningServerAlone) {
    auto server = start();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> printed;
    };
    const Case cases[] = {
        {{"--help"},
         {"Usage: \"Sopora Server\" [--help | --version | --stop]", "Any other argument is ignored",
          "Configuration: " + (programData() / "Sopora" / "server_config.json").string(),
          "Log:           " + logFile().string()}},
        {{"8081", "--version"}, {"Sopora Server " SOPORA_VERSION "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        ServerProcess asking(kBinary, environment(), c.arguments);
        EXPECT_EQ(asking.waitExit(5s), 0);
        for (const std::string& text : c.printed) {
            EXPECT_NE(asking.stdoutText().find(text), std::string::npos) << asking.stdoutText();
        }
        EXPECT_EQ(asking.stderrText(), "");
    }
    // Neither wrote to the log nor took the port: the running server still answers, and that is all its log says.
    EXPECT_EQ(request("SOPR:1.0:status"), "SOPR:online\n");
    const auto port = std::to_string(port_);
    ASSERT_TRUE(test::waitUntil([&] { return messages().size() == 6; }, 5s)) << log();
    EXPECT_EQ(messages(), (std::vector<std::string>{"📋 Loaded port " + port + " from config", "=== Sopora Server ===",
                                                    "Listening on port " + port, "Waiting for connections...",
                                                    kWakeLine, "[STATUS] Check from 127.0.0.1"}));
}

// What the installer runs before it replaces the programs: the server on the configured port takes its own stop
// request and is gone when --stop ends; with none running, one line says so.
TEST_F(ServerBinary, TheStopSwitchEndsTheRunningServerAndSaysWhenNoneRuns) {
    const std::string where = "127.0.0.1:" + std::to_string(port_);
    auto server = start();
    ServerProcess stopping(kBinary, environment(), {"--stop"});
    EXPECT_EQ(stopping.waitExit(20s), 0) << stopping.stderrText();
    EXPECT_EQ(stopping.stdoutText(), "Sopora Server on " + where + " has stopped\n");
    EXPECT_EQ(stopping.stderrText(), "");
    EXPECT_EQ(server->waitExit(5s), 0);
    const auto logged = messages();
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(logged.end() - 2, logged.end()),
              (std::vector<std::string>{"Stop requested via TCP", "Stopping server..."}));

    const std::string logBefore = log();
    ServerProcess again(kBinary, environment(), {"--stop"});
    EXPECT_EQ(again.waitExit(20s), 1);
    EXPECT_EQ(again.stdoutText(), "");
    EXPECT_EQ(again.stderrText(), "Sopora Server is not running: nothing answers on " + where + "\n");
    EXPECT_EQ(log(), logBefore) << "--stop writes no log";
}

TEST_F(ServerBinary, AnArgumentItDoesNotKnowIsIgnored) {
    // What the desktop app passes when it starts the server: the port, which the configuration already holds.
    ServerProcess server(kBinary, environment(), {"12345", "--minimized"});
    ASSERT_TRUE(server.waitForStdout("Waiting for connections...\n", 10s)) << server.stderrText();
    EXPECT_EQ(request("SOPR:1.0:status"), "SOPR:online\n");
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitExit(5s), 0);
}

TEST_F(ServerBinary, SignalsStopTheServerWithExitCodeZero) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        auto server = start();
        auto subscriber = connect();
        subscriber.send("SOPR:1.0:subscribe");
        ASSERT_TRUE(subscriber.readUntil("SOPR:ok\n", 5s));
        server->signal(signal);
        EXPECT_EQ(server->waitExit(5s), 0);
        EXPECT_TRUE(subscriber.waitClosed(5s));
        EXPECT_EQ(messages().back(), "Received shutdown signal, stopping server...");
    }
    // Both runs appended to the same file.
    EXPECT_EQ(test::countOccurrences(log(), "=== Sopora Server ===\n"), 2u);
}

TEST_F(ServerBinary, PortInUseEndsWithExitCodeOne) {
    const test::PortHolder holder(port_);
    ASSERT_TRUE(holder.listening());

    ServerProcess server(kBinary, environment());
    EXPECT_EQ(server.waitExit(10s), 1);
    const auto port = std::to_string(port_);
    EXPECT_EQ(server.stderrText(),
              "❌ Server error: failed to listen on 127.0.0.1:" + port + ": bind: Address already in use\n");
    // Only the configuration line reached the log.
    EXPECT_EQ(messages(), (std::vector<std::string>{"📋 Loaded port " + port + " from config"}));
}

TEST_F(ServerBinary, SubscriberGetsHeartbeatsAndPowerCommandsReachTheSystemPrograms) {
    auto server = start();
    auto phone = connect();
    phone.send("SOPR:1.0:subscribe");
    ASSERT_TRUE(phone.readUntil("SOPR:ok\n", 5s));
    const auto subscribed = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        phone.readUntil([&] { return test::countOccurrences(phone.received(), "SOPR:heartbeat\n") >= 2; }, 10s));
    // Two heartbeats a second apart: never sooner, and later only as much as a busy machine delays them.
    EXPECT_GT(std::chrono::steady_clock::now() - subscribed, 900ms);

    phone.send("SOPR:1.0:shutdown");
    ASSERT_TRUE(test::waitUntil([&] { return recorded() == "systemctl|poweroff\n"; }, 5s)) << recorded();
    phone.send("SOPR:1.0:restart");
    ASSERT_TRUE(test::waitUntil([&] { return test::lines(recorded()).size() == 2; }, 5s));
    EXPECT_EQ(recorded(), "systemctl|poweroff\nsystemctl|reboot\n");

    // Finished programs are reaped: no zombie children pile up, and their output went nowhere.
    const auto children =
        "/proc/" + std::to_string(server->pid()) + "/task/" + std::to_string(server->pid()) + "/children";
    EXPECT_TRUE(test::waitUntil([&] { return test::readFile(children).empty(); }, 5s)) << test::readFile(children);
    EXPECT_EQ(server->stdoutText().find("stub output"), std::string::npos);

    phone.shutdownWrite();
    ASSERT_TRUE(
        test::waitUntil([&] { return log().find("[-] Device disconnected: 127.0.0.1") != std::string::npos; }, 5s));
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitExit(5s), 0);
    const auto lines = messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[+] Device connected: 127.0.0.1 (app v1.0)"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[POWER] SHUTDOWN requested by 127.0.0.1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[RESTART] RESTART requested by 127.0.0.1"), lines.end());
}

TEST_F(ServerBinary, LegacySleepRunsTheSequenceAndClosesAfterThePause) {
    auto server = start();
    auto phone = connect();
    const auto asked = std::chrono::steady_clock::now();
    phone.send("Sleep");
    ASSERT_TRUE(phone.readUntil("ok", 2s));
    ASSERT_TRUE(test::waitUntil([&] { return recorded() == "systemctl|suspend\n"; }, 2s)) << recorded();
    ASSERT_TRUE(phone.waitClosed(6s));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 2900ms);
    EXPECT_EQ(phone.received(), "ok");
    ASSERT_TRUE(test::waitUntil([&] { return test::lines(recorded()).size() == 2; }, 2s));
    EXPECT_EQ(recorded(), "systemctl|suspend\nloginctl|lock-sessions\n");
    EXPECT_NE(log().find("[SLEEP] SLEEP requested by 127.0.0.1 (legacy)\n"), std::string::npos);
}

TEST_F(ServerBinary, SilentConnectionIsClosedAfterFiveSeconds) {
    auto server = start();
    const auto connected = std::chrono::steady_clock::now();
    auto silent = connect();
    // Closed by the limit: not before five seconds, and well before a busy machine would blur it with none.
    ASSERT_TRUE(silent.waitClosed(15s));
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 4900ms);
    EXPECT_EQ(silent.received(), "");
    EXPECT_EQ(test::lines(log()).size(), 5u);  // config, banner and the wake line only
}

TEST_F(ServerBinary, MalformedInputNeverStopsTheServer) {
    auto server = start();
    for (const std::string& junk : {std::string(64 * 1024, '\0'), std::string("\xff\xfe\x00SOPR:", 8),
                                    std::string(70000, 'x'), std::string("SOPR:::::::::"), std::string(":")}) {
        auto client = connect();
        client.send(junk);
        client.waitClosed(5s);
    }
    // Half-open connections and resets mid-conversation.
    for (int i = 0; i < 20; ++i) {
        auto client = connect();
        if (i % 2 == 0) {
            client.send("SOPR:1.0:subscribe");
        }
        client.abort();
    }
    EXPECT_EQ(request("SOPR:1.0:status"), "SOPR:online\n");
    EXPECT_EQ(recorded(), "");
    server->signal(SIGINT);
    EXPECT_EQ(server->waitExit(5s), 0);
    for (const auto& line : test::lines(log())) {
        EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
    }
}

TEST_F(ServerBinary, RunningOutOfDescriptorsNeitherSpinsNorFloodsTheLog) {
    auto server = start();
    // Leave the server room for three more connections only.
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(server->pid()) + "/fd")) {
        ++open;
    }
    const rlimit limit{open + 3, open + 3};
    ASSERT_EQ(::prlimit(server->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    std::vector<TestClient> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(connect());
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return log().find("⚠️ Accept error: Too many open files") != std::string::npos; }, 5s));
    const auto first = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);  // the rate of retries over a second is what is checked
    const auto errors = test::countOccurrences(log(), "⚠️ Accept error: Too many open files");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    EXPECT_LE(static_cast<double>(errors), 1 + 15 * seconds);

    // Once descriptors come free again, waiting clients are served.
    clients.clear();
    auto client = connect();
    client.send("SOPR:1.0:status");
    ASSERT_TRUE(client.waitClosed(10s));
    EXPECT_EQ(client.received(), "SOPR:online\n");
}

TEST_F(ServerBinary, MissingPowerProgramIsReportedOnTheConsole) {
    std::filesystem::remove(stubs() / "systemctl");  // and the real one is not on the fence's PATH
    auto server = start();
    EXPECT_EQ(request("Shutdown"), "ok");
    ASSERT_TRUE(server->waitForStdout("❌ Command failed: start \"systemctl\": No such file or directory\n", 5s));
    EXPECT_EQ(request("SOPR:1.0:status"), "SOPR:online\n");
    EXPECT_NE(log().find("[POWER] SHUTDOWN requested by 127.0.0.1 (legacy)\n"), std::string::npos);
    EXPECT_EQ(log().find("Command failed"), std::string::npos);
}

TEST_F(ServerBinary, WithoutProgramDataConfigIsBesideTheExecutableAndTheLogInHome) {
    // A private copy of the binary, so the configuration beside it belongs to this test alone.
    const auto bin = root() / "bin";
    std::filesystem::create_directories(bin);
    const auto binary = bin / "Sopora Server";
    std::filesystem::copy_file(kBinary, binary);
    test::writeFile(bin / "server_config.json", R"({"port":)" + std::to_string(port_) + "}");
    auto env = environment();
    env["PROGRAMDATA"] = "";

    auto server = start(env, binary);
    EXPECT_EQ(request("SOPR:1.0:status"), "SOPR:online\n");
    server->signal(SIGINT);
    EXPECT_EQ(server->waitExit(5s), 0);
    const auto logText = test::readFile(home() / ".sopora" / "Sopora Server.log");
    EXPECT_NE(logText.find("📋 Loaded port " + std::to_string(port_) + " from config\n"), std::string::npos);
    EXPECT_NE(logText.find("[STATUS] Check from 127.0.0.1\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(programData() / "Sopora" / "Sopora Server.log"));
}

TEST_F(ServerBinary, UnopenableLogFileLeavesTheConsole) {
    std::filesystem::create_directories(logFile());  // a directory where the file should be
    auto server = start();
    EXPECT_EQ(request("SOPR:1.0:status"), "SOPR:online\n");
    ASSERT_TRUE(server->waitForStdout("[STATUS] Check from 127.0.0.1\n", 5s));
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitExit(5s), 0);
    EXPECT_EQ(server->stderrText().rfind("⚠️ Could not open log file: open ", 0), 0u) << server->stderrText();
    EXPECT_EQ(test::lines(server->stderrText()).size(), 1u);
}

// The security settings of the configuration file, each against the same kinds of phones: one at 127.0.0.2 on no
// list, a tablet at 127.0.0.3 on the list, the local host. Per setting: what each phone gets back, what reaches the
// power programs (in order), and the log lines it leaves (each exactly so often) or must not leave.
TEST_F(ServerBinary, EachSecuritySettingDecidesWhoMaySwitchThePcOff) {
    enum class Kind { request, subscribed };
    struct Step {
        std::string from;  // the phone's address; empty for the local host
        Kind kind;
        std::string message;
        std::string reply;                  // everything it gets back, heartbeats left out
        bool closes = false;                // a subscriber whose connection the server closes after the reply
        std::optional<std::string> starts;  // the power program's call this step leads to
    };
    struct Case {
        const char* name;
        std::string members;
        std::vector<Step> steps;
        std::vector<std::pair<std::string, long>> logged;
        std::vector<std::string> neverLogged;
    };
    const Case cases[] = {
        {"only trusted phones, the switch on",
         R"("requireTrusted":true,"trusted":[{"name":"Tablet","mac":"","ip":"127.0.0.3"}],"testMode":false)",
         {
             // Status checks stay open to every phone.
             {"127.0.0.2", Kind::request, "SOPR:1.0:status", "SOPR:online\n", false, std::nullopt},
             {"127.0.0.2", Kind::request, "checkServerStatus", "online", false, std::nullopt},
             // An untrusted subscriber is refused and its connection closed, as after a malformed message.
             {"127.0.0.2", Kind::subscribed, "SOPR:1.0:shutdown", "SOPR:ok\nSOPR:error:unauthorized\n", true,
              std::nullopt},
             // The legacy word just ends the connection.
             {"127.0.0.2", Kind::request, "Shutdown", "", false, std::nullopt},
             // Trusted by its address; the local host always.
             {"127.0.0.3", Kind::subscribed, "SOPR:1.0:shutdown", "SOPR:ok\nSOPR:ok\n", false, "systemctl|poweroff"},
             {"", Kind::request, "Restart", "ok", false, "systemctl|reboot"},
         },
         {{"[SECURITY] Blocked SHUTDOWN from 127.0.0.2 (not trusted)", 2},
          {"🔒 Only trusted phones may switch this PC off (1 trusted)", 1},
          {"[POWER] SHUTDOWN requested by 127.0.0.3", 1}},
         {}},
        {"the switch off: a list does not matter",
         R"("requireTrusted":false,"trusted":[{"name":"Tablet","mac":"","ip":"127.0.0.3"}])",
         {{"127.0.0.2", Kind::request, "Shutdown", "ok", false, "systemctl|poweroff"}},
         {},
         {"SECURITY", "trusted"}},
        {"test mode: power requests are answered and nothing runs",
         R"("requireTrusted":false,"trusted":[],"testMode":true)",
         {
             {"", Kind::subscribed, "SOPR:1.0:shutdown", "SOPR:ok\nSOPR:ok\n", false, std::nullopt},
             // The legacy connection closes once the action would have started.
             {"127.0.0.2", Kind::request, "Sleep", "ok", false, std::nullopt},
         },
         {{"[POWER] SHUTDOWN requested by 127.0.0.1 (test mode: not run)", 1},
          {"[SLEEP] SLEEP requested by 127.0.0.2 (legacy) (test mode: not run)", 1},
          {"🧪 Test mode: power requests are answered but not carried out", 1}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(fence_.record());
        std::filesystem::remove(logFile());
        writeSecurityConfig(c.members);
        auto server = start();
        std::vector<std::string> started;
        for (const Step& step : c.steps) {
            SCOPED_TRACE((step.from.empty() ? "127.0.0.1" : step.from) + " " + step.message);
            if (step.kind == Kind::request) {
                EXPECT_EQ(step.from.empty() ? request(step.message) : requestFrom(step.from, step.message), step.reply);
            } else {
                auto phone = step.from.empty() ? connect() : connectFrom(step.from);
                phone.send("SOPR:1.0:subscribe");
                ASSERT_TRUE(phone.readUntil("SOPR:ok\n", 5s));
                phone.send(step.message);
                if (step.closes) {
                    ASSERT_TRUE(phone.waitClosed(5s));
                    EXPECT_EQ(phone.receivedWithoutHeartbeats(), step.reply);
                } else {
                    EXPECT_TRUE(phone.readUntil([&] { return phone.receivedWithoutHeartbeats() == step.reply; }, 5s))
                        << phone.receivedWithoutHeartbeats();
                }
            }
            // Each call is waited for before the next step, so their order is the steps' own.
            if (step.starts) {
                started.push_back(*step.starts);
                ASSERT_TRUE(test::waitUntil([&] { return test::lines(recorded()) == started; }, 5s)) << recorded();
            }
        }
        // The log is written on a thread of its own: its last line may land a moment after the reply.
        const auto countOf = [&](const std::string& line) {
            const auto lines = messages();
            return std::count(lines.begin(), lines.end(), line);
        };
        for (const auto& [line, times] : c.logged) {
            EXPECT_TRUE(test::waitUntil([&] { return countOf(line) >= times; }, 5s)) << line << "\n" << log();
        }
        server->signal(SIGTERM);
        EXPECT_EQ(server->waitExit(5s), 0);
        for (const auto& [line, times] : c.logged) {
            EXPECT_EQ(countOf(line), times) << line << "\n" << log();
        }
        for (const std::string& text : c.neverLogged) {
            EXPECT_EQ(log().find(text), std::string::npos) << text << "\n" << log();
        }
        EXPECT_EQ(test::lines(recorded()), started);
    }
}

}  // namespace
}  // namespace sopora::server
