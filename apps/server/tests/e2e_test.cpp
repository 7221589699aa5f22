// The built "Sopora Server" binary as a user or the desktop app runs it: exit codes, signals, the log file.
// Each run is behind a program fence: only recording stubs on PATH, temporary user folders, and the server kept to
// 127.0.0.1 unless a test checks the default of every address; nothing real is ever started.
#include "sopora/testing/program_fence.hpp"
#include "support/server_process.hpp"
#include "support/test_client.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

namespace sopora::server {
namespace {

using namespace std::chrono_literals;
using test::ServerProcess;
using test::TestClient;

const std::filesystem::path kBinary = SOPORA_SERVER_BINARY;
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

    // Starts the binary and waits until it serves.
    std::unique_ptr<ServerProcess> start(const std::map<std::string, std::string>& env,
                                         const std::filesystem::path& binary = kBinary) {
        auto process = std::make_unique<ServerProcess>(binary, env);
        EXPECT_TRUE(process->waitForStdout("Waiting for connections...\n", 10s))
            << process->stdoutText() << process->stderrText();
        return process;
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
         {"Usage: \"Sopora Server\" [--help | --version]", "Any other argument is ignored",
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
    ASSERT_TRUE(test::waitUntil([&] { return messages().size() == 5; }, 5s)) << log();
    EXPECT_EQ(messages(), (std::vector<std::string>{"📋 Loaded port " + port + " from config",
                                                    "=== Sopora Server ===", "Listening on port " + port,
                                                    "Waiting for connections...", "[STATUS] Check from 127.0.0.1"}));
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
    EXPECT_EQ(test::lines(log()).size(), 4u);  // config and banner only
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

TEST_F(ServerBinary, OnlyTrustedPhonesMaySwitchThePcOffWhenTheSwitchIsOn) {
    writeSecurityConfig(
        R"("requireTrusted":true,"trusted":[{"name":"Tablet","mac":"","ip":"127.0.0.3"}],"testMode":false)");
    auto server = start();

    // Status checks and subscriptions stay open to every phone.
    EXPECT_EQ(requestFrom("127.0.0.2", "SOPR:1.0:status"), "SOPR:online\n");
    EXPECT_EQ(requestFrom("127.0.0.2", "checkServerStatus"), "online");
    // An untrusted subscriber is refused and its connection closed, as after a malformed message.
    auto stranger = connectFrom("127.0.0.2");
    stranger.send("SOPR:1.0:subscribe");
    ASSERT_TRUE(stranger.readUntil("SOPR:ok\n", 5s));
    stranger.send("SOPR:1.0:shutdown");
    ASSERT_TRUE(stranger.waitClosed(5s));
    EXPECT_EQ(stranger.receivedWithoutHeartbeats(), "SOPR:ok\nSOPR:error:unauthorized\n");
    // The legacy word just ends the connection.
    EXPECT_EQ(requestFrom("127.0.0.2", "Shutdown"), "");

    // Trusted by its address; the local host always.
    auto tablet = connectFrom("127.0.0.3");
    tablet.send("SOPR:1.0:subscribe");
    ASSERT_TRUE(tablet.readUntil("SOPR:ok\n", 5s));
    tablet.send("SOPR:1.0:shutdown");
    ASSERT_TRUE(tablet.readUntil([&] { return tablet.receivedWithoutHeartbeats() == "SOPR:ok\nSOPR:ok\n"; }, 5s));
    ASSERT_TRUE(test::waitUntil([&] { return recorded() == "systemctl|poweroff\n"; }, 5s)) << recorded();
    EXPECT_EQ(request("Restart"), "ok");
    ASSERT_TRUE(test::waitUntil([&] { return test::lines(recorded()).size() == 2; }, 5s));
    EXPECT_EQ(recorded(), "systemctl|poweroff\nsystemctl|reboot\n");

    const auto lines = messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[SECURITY] Blocked SHUTDOWN from 127.0.0.2 (not trusted)"), 2);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "🔒 Only trusted phones may switch this PC off (1 trusted)"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[POWER] SHUTDOWN requested by 127.0.0.3"), lines.end());
}

TEST_F(ServerBinary, WithTheSwitchOffAListDoesNotMatter) {
    writeSecurityConfig(R"("requireTrusted":false,"trusted":[{"name":"Tablet","mac":"","ip":"127.0.0.3"}])");
    auto server = start();
    EXPECT_EQ(requestFrom("127.0.0.2", "Shutdown"), "ok");
    ASSERT_TRUE(test::waitUntil([&] { return recorded() == "systemctl|poweroff\n"; }, 5s)) << recorded();
    EXPECT_EQ(log().find("SECURITY"), std::string::npos);
    EXPECT_EQ(log().find("trusted"), std::string::npos);
}

TEST_F(ServerBinary, TestModeAnswersPowerRequestsAndRunsNothing) {
    writeSecurityConfig(R"("requireTrusted":false,"trusted":[],"testMode":true)");
    auto server = start();
    auto phone = connect();
    phone.send("SOPR:1.0:subscribe");
    ASSERT_TRUE(phone.readUntil("SOPR:ok\n", 5s));
    phone.send("SOPR:1.0:shutdown");
    ASSERT_TRUE(phone.readUntil([&] { return phone.receivedWithoutHeartbeats() == "SOPR:ok\nSOPR:ok\n"; }, 5s));
    // The legacy connection closes once the action would have started.
    EXPECT_EQ(requestFrom("127.0.0.2", "Sleep"), "ok");
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return log().find("[SLEEP] SLEEP requested by 127.0.0.2 (legacy) (test mode: not run)\n") !=
                   std::string::npos;
        },
        5s));
    EXPECT_NE(log().find("[POWER] SHUTDOWN requested by 127.0.0.1 (test mode: not run)\n"), std::string::npos);
    EXPECT_NE(log().find("🧪 Test mode: power requests are answered but not carried out\n"), std::string::npos);
    EXPECT_EQ(recorded(), "");
}

}  // namespace
}  // namespace sopora::server
