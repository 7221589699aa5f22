#pragma once
// The real Server on a real loopback socket, driven by its own io thread, with recorded power programs and
// its log and console captured in files of a temporary folder.

#include "commands/commands.hpp"
#include "logging/logger.hpp"
#include "server/server.hpp"
#include "support/fake_process_starter.hpp"
#include "support/test_env.hpp"

#include <asio/io_context.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace sopora::server::test {

// Short timings so tests of time limits run quickly; each test overrides what it checks.
ServerOptions fastOptions();

class InProcessServer {
public:
    // `config`: the configuration file's text, as the desktop app writes it (its port is replaced by an ephemeral
    // one); empty: no file.
    explicit InProcessServer(ServerOptions options = fastOptions(),
                             std::chrono::milliseconds sleepPause = std::chrono::milliseconds(200),
                             const std::string& config = {});
    ~InProcessServer();
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

    std::uint16_t port() const { return server_->listeningPort(); }
    Server& server() { return *server_; }
    FakeProcessStarter& starter() { return starter_; }
    // The configuration file this server reads (it need not exist).
    std::filesystem::path configPath() const;

    std::string logText() const;
    std::string consoleText() const;
    // Waits until the log holds `needle` at least `count` times.
    bool waitForLog(const std::string& needle, std::chrono::milliseconds timeout, std::size_t count = 1) const;
    bool waitForConsole(const std::string& needle, std::chrono::milliseconds timeout) const;

    // Runs `action` on the server's thread and waits for it.
    void runOnServerThread(const std::function<void()>& action);

private:
    IsolatedEnvironment environment_;
    std::filesystem::path consolePath_;
    std::FILE* console_;
    std::FILE* errors_;
    Logger logger_;
    protocol::power::PowerCommandSet commandSet_;
    FakeProcessStarter starter_;
    PowerCommands commands_;
    asio::io_context io_;
    std::optional<Server> server_;
    std::thread thread_;
};

}  // namespace sopora::server::test
