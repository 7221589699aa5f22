#pragma once
// The standalone server process: configuration, the listening socket, the accept loop and the stop signal.
// Everything runs on one io_context driven by one thread; each connection is a coroutine of its own.

#include "server/client.hpp"
#include "server/config.hpp"
#include "server/connection.hpp"
#include "server/heartbeat.hpp"
#include "sopora/protocol/decision.hpp"
#include "sopora/protocol/neighbours.hpp"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace sopora::server {

class Logger;
class PowerCommands;

// ---- configuration file -------------------------------------------------------------------------------

// Where the configuration file is for this process (the rule is protocol::configFilePath); nullopt when
// neither PROGRAMDATA nor the executable's folder can be determined.
std::optional<std::filesystem::path> configFilePath();

// What the configuration file looked like at a glance: a change of either time or size means it was rewritten.
struct ConfigStamp {
    bool exists = false;
    std::filesystem::file_time_type modified{};
    std::uintmax_t size = 0;

    bool operator==(const ConfigStamp&) const = default;
};
ConfigStamp stampOf(const std::filesystem::path& path);

struct LoadedConfig {
    int port;
    SecurityConfig security;
    ConfigStamp stamp{};  // taken before the file was read, so a rewrite meanwhile is still noticed
    // Where the file was looked for: the server watches the same file for the rest of its run.
    std::optional<std::filesystem::path> path{};
};

// The port from the configuration file, the default port when it gives none, and the security settings (all off
// without a file); logs the outcome where there is one to tell.
LoadedConfig loadConfig(Logger& logger);
int loadPort(Logger& logger);

// ---- stop signal ----------------------------------------------------------------------------------------

// One-shot: raising is permanent and wakes every waiter; raising again has no effect. raise() may be called
// from any thread; wait() runs on the server's io_context.
class StopSignal {
public:
    explicit StopSignal(const asio::any_io_executor& executor);
    void raise();
    bool raised() const { return raised_.load(); }
    asio::awaitable<void> wait();

private:
    std::atomic<bool> raised_{false};
    asio::steady_timer timer_;
};

// ---- server -------------------------------------------------------------------------------------------

// "Wake-on-LAN: ready on eth0 (3C:52:82:5A:1F:07)", or why not: the wake-readiness check over this system's
// default-route adapter.
std::string wakeLineAtStart();

struct ServerOptions {
    std::chrono::milliseconds firstReadTimeout{5000};
    // Bounds every write to a client, replies and heartbeats alike.
    std::chrono::milliseconds writeTimeout{5000};
    std::chrono::milliseconds heartbeatPeriod{kHeartbeatPeriod};
    // 0 keeps the system's send buffer; tests shrink it so a client that stops reading stalls quickly.
    int sendBufferBytes = 0;
    // How often the configuration file is looked at for changed security settings.
    std::chrono::milliseconds configCheckPeriod{1000};
    // Where a peer's MAC is looked up when only trusted phones may switch the PC off.
    protocol::NeighbourSource neighbours = protocol::systemNeighbours;
    // One loopback address to listen on instead of every address (the program takes it from
    // SOPORA_LISTEN_ADDRESS); empty: every address.
    std::string listenAddress{};
    // The Wake-on-LAN line logged once at start, after the start lines: whether a magic packet from the phone can
    // wake this PC. It reads the system, so it runs on a thread of its own and never holds up serving; tests give
    // a line of their own (an empty function: no line).
    std::function<std::string()> wakeLine = wakeLineAtStart;
};

// The security settings in force, and a number that grows with every change so that a long-lived connection can
// tell its peer's standing must be worked out again.
struct SecurityRules {
    SecurityConfig config;
    std::uint64_t generation = 0;
};

struct ServerError {
    std::string message;  // "failed to listen on 0.0.0.0:8081: bind: Address already in use"
    std::error_code cause;
};

// True when a dual-stack listen failed in a way that means "no IPv6 here" rather than "port taken".
bool shouldFallBackToIpv4(const std::error_code& error);

class Server {
public:
    // Takes the port from the configuration file (which logs the configuration line).
    Server(asio::io_context& io, Logger& logger, PowerCommands& commands, ServerOptions options = {});
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Waits for the wake check to end, which logs its line.
    ~Server();

    // Listens on the wildcard address (one dual-stack socket; IPv4 only where IPv6 is unavailable), or on the
    // options' listen address alone, and serves
    // until the listener is closed. Returns the listen error at once when listening fails.
    asio::awaitable<std::optional<ServerError>> Start();

    // Closes the listener and every registered client's connection; records stay until their loops end.
    void Stop();

    asio::awaitable<void> handleConnection(ConnectionPtr connection, asio::ip::address peer);

    // What the decision needs to know about a peer: the settings, and whether it is trusted (its MAC looked up in
    // the neighbour table, only when the switch is on).
    protocol::Security securityFor(std::string_view ip, const SecurityConfig& rules) const;

    // The security settings in force. Connections may ask from any thread; the watcher swaps them whole.
    std::shared_ptr<const SecurityRules> securityRules() const;

    // The port actually listened on (differs from Port only when Port is 0); 0 until listening.
    std::uint16_t listeningPort() const { return listeningPort_.load(); }

    PowerCommands& commands() { return commands_; }
    const ServerOptions& options() const { return options_; }

    int Port;
    ClientManager clients;
    Logger& logger;
    StopSignal stopSignal;

private:
    Server(asio::io_context& io, Logger& logger, PowerCommands& commands, ServerOptions options, LoadedConfig config);
    std::optional<ServerError> listen();
    asio::awaitable<void> acceptLoop();
    // Runs checkConfigFile once per configCheckPeriod while serving, on the server's thread.
    asio::awaitable<void> watchConfigFile();
    // Reads the configuration file again when it changed since the last look and puts its security settings in
    // force, with one log line. The port is not applied while serving: a new one takes a restart (the desktop
    // restarts a server it supervises for that), so it is only noted. A file that has gone, cannot be read or is
    // not a JSON object keeps the settings in force and is reported once.
    void checkConfigFile();
    void applySecurity(SecurityConfig config);

    asio::io_context& io_;
    PowerCommands& commands_;
    ServerOptions options_;
    std::optional<asio::ip::tcp::acceptor> listener;
    std::atomic<std::uint16_t> listeningPort_{0};

    // Held only to copy or replace the pointer, never across I/O or logging.
    mutable std::mutex securityMutex_;
    std::shared_ptr<const SecurityRules> security_;

    // The configuration file watch; touched on the server's thread only.
    std::optional<std::filesystem::path> configPath_;
    ConfigStamp configStamp_;
    bool configRecheck_ = false;  // the last read came so soon after a write that the stamp may not show the next
    std::string configWarning_;   // the problem last reported: said once, again only after another or a good read
    int configuredPort_;          // the port the file gave at start, the one a restart would keep
    int notedPort_;               // the port a pending-restart note was last written for

    // Reads the system for the wake line once per start; joined on destruction.
    std::thread wakeCheck_;
};

// The program: log file, configuration, signals, stop watcher, Start. Returns the process exit code: 0 after
// a stop by signal or stop request, 1 when the server cannot listen.
int runServerProgram();

}  // namespace sopora::server
