/*
 * Runs the standalone server from start to exit. runServerProgram builds the logger, the power
 * commands and a Server, whose constructor reads the configuration, and then drives one io_context
 * on one thread. Start opens the listener and spawns the heartbeat and the configuration watcher
 * beside the accept loop, which gives each accepted connection a task of its own. Connection tasks
 * and the watcher meet in the security rules: a mutex guards the pointer to them, and a generation
 * number tells a subscriber when to work out its standing again. A raised StopSignal or a process
 * signal leads to Stop, and the io_context ends with it.
 */
#include "server/server.hpp"

#include "base/no_throw.hpp"
#include "commands/commands.hpp"
#include "logging/logger.hpp"
#include "platform/platform.hpp"
#include "server/protocol.hpp"
#include "sopora/protocol/listen_address.hpp"
#include "sopora/protocol/power_commands.hpp"
#include "sopora/protocol/protocol.hpp"
#include "sopora/protocol/server_files.hpp"
#include "sopora/wake/wake.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>

namespace sopora::server {

using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

namespace {

// Running out of descriptors or memory does not go away by retrying at once; a short pause keeps the accept
// loop from spinning and the log from filling with the same line thousands of times a second.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// Picks out the accept errors that acceptLoop answers with a pause; after other errors it tries
// again at once.
bool isResourceExhaustion(const std::error_code& error) {
    return error == asio::error::no_descriptors ||
           platform::isSocketFailure(error, platform::SocketFailure::fileTableFull) ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

// Leaves the name of the call under way in `step`, set before the call is made, so that after a
// failure the caller can say which one it was. `dualStack` is meant for an IPv6 endpoint.
std::error_code openListener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool dualStack,
                             std::string& step) {
    std::error_code error;
    step = "socket";
    acceptor.open(endpoint.protocol(), error);
    if (error) {
        return error;
    }
    step = "setsockopt";
    if (dualStack) {
        // Has to happen between open and bind: the choice between IPv6 alone and both families is
        // fixed once the socket is bound.
        acceptor.set_option(asio::ip::v6_only(false), error);
        if (error) {
            return error;
        }
    }
    platform::prepareListener(acceptor, error);
    if (error) {
        return error;
    }
    step = "bind";
    acceptor.bind(endpoint, error);
    if (error) {
        return error;
    }
    step = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    return error;
}

void reportTaskFailure(Logger& logger, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        logger.PrintError(std::string("⚠️ Connection task failed: ") + e.what());
    } catch (...) {
        logger.PrintError("⚠️ Connection task failed");
    }
}

}  // namespace

// ---- configuration file -------------------------------------------------------------------------------

std::optional<std::filesystem::path> configFilePath() {
    return protocol::configFilePath(platform::environmentPath("PROGRAMDATA"), platform::executableFolder());
}

namespace {

// The file's whole text; nullopt when it is missing, a folder or cannot be read. Read so that the desktop app can
// replace the file at any moment, also while it is being read here. `refused` is set when the system refused the
// file as one that could lead elsewhere (platform::RefusedFile).
std::optional<std::string> readConfigText(const std::filesystem::path& path, std::error_code* refused = nullptr) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return std::nullopt;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openForReading(path, error), &std::fclose);
    if (!file) {
        // A file that is merely missing leaves `refused` unset, so loadConfig falls back to the
        // default port without printing an error.
        if (refused != nullptr && error.category() == platform::refusedFileCategory()) {
            *refused = error;
        }
        return std::nullopt;
    }
    std::string content;
    std::array<char, 4096> chunk{};
    while (const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), file.get())) {
        content.append(chunk.data(), read);
    }
    // fread returns 0 both at the end of the file and on a failure. Without this check a half-read
    // text would be decoded as if it were complete.
    if (std::ferror(file.get()) != 0) {
        return std::nullopt;
    }
    return content;
}

// A file written this recently may be written again without its time moving (the file system's clock is coarse),
// so it is read once more at the next look even if its stamp is unchanged.
constexpr std::chrono::seconds kRecentWrite{2};

bool writtenRecently(const ConfigStamp& stamp) {
    // A time far ahead of the clock (the clock was set back) is not recent: it would mean reading for ever.
    const auto age = std::filesystem::file_time_type::clock::now() - stamp.modified;
    // Written half a second ago counts as recent, ten seconds ago does not, and neither does a
    // time one hour ahead, whose age is minus 3600 seconds.
    return stamp.exists && age < kRecentWrite && age > -kRecentWrite;
}

}  // namespace

// A failure at either step gives an empty stamp, dropping a time already read, so two looks at a
// missing file compare equal.
ConfigStamp stampOf(const std::filesystem::path& path) {
    std::error_code error;
    ConfigStamp stamp;
    stamp.modified = std::filesystem::last_write_time(path, error);
    if (error) {
        return {};
    }
    stamp.size = std::filesystem::file_size(path, error);
    stamp.exists = !error;
    return stamp.exists ? stamp : ConfigStamp{};
}

LoadedConfig loadConfig(Logger& logger) {
    const auto path = configFilePath();
    if (!path) {
        return {protocol::kDefaultPort, {}};
    }
    // Taken before the text is read. If the file is replaced between the two steps, the stamp kept
    // is the older one, and the next check sees a difference and reads again; the other way round
    // the change would go unnoticed.
    const ConfigStamp stamp = stampOf(*path);
    std::error_code refused;
    const auto content = readConfigText(*path, &refused);
    if (!content) {
        if (refused) {
            const auto name = path->u8string();
            logger.PrintError("⚠️ Could not read config file: open " + std::string(name.begin(), name.end()) +
                              ": " + refused.message());
        }
        // Path and stamp go along even without content, so that checkConfigFile can pick up a file
        // that is created after the start.
        return {protocol::kDefaultPort, {}, stamp, path};
    }
    const auto outcome = decodeServerConfig(*content);
    if (outcome.logLine) {
        logger.Log(*outcome.logLine);
    }
    LoadedConfig config{outcome.port, decodeSecurityConfig(*content), stamp, path};
    // Said only when on, so that a server with everything off logs exactly what it always did.
    if (config.security.requireTrusted) {
        logger.Log("🔒 Only trusted phones may switch this PC off (" + std::to_string(config.security.trusted.size()) +
                   " trusted)");
    }
    if (config.security.testMode) {
        logger.Log("🧪 Test mode: power requests are answered but not carried out");
    }
    return config;
}

int loadPort(Logger& logger) {
    return loadConfig(logger).port;
}

// ---- stop signal ----------------------------------------------------------------------------------------

StopSignal::StopSignal(const asio::any_io_executor& executor)
    : timer_(executor, asio::steady_timer::time_point::max()) {}

// May be called more than once and from another thread: the exchange lets the first call through,
// and the timer itself is touched on its executor only. The flag is set before the post, so a wait
// that begins in between returns without looking at the timer. The object must outlive the posted
// handler.
void StopSignal::raise() {
    if (raised_.exchange(true)) {
        return;
    }
    // An already-expired timer wakes current waiters and lets later waits complete at once.
    asio::post(timer_.get_executor(), [this] { timer_.expires_at(asio::steady_timer::time_point::min()); });
}

// Moving the expiry cancels a pending wait, which then ends with an error that kNoThrow keeps from
// being thrown; the flag, not that result, decides whether the loop is over.
asio::awaitable<void> StopSignal::wait() {
    while (!raised_.load()) {
        co_await timer_.async_wait(kNoThrow);
    }
}

// ---- server -------------------------------------------------------------------------------------------

bool shouldFallBackToIpv4(const std::error_code& error) {
    using platform::SocketFailure;
    // These errors say that an IPv6 socket cannot be had here. A port already in use is not among
    // them, so it is reported at once instead of being tried again over IPv4.
    return error == asio::error::address_family_not_supported ||
           platform::isSocketFailure(error, SocketFailure::addressNotAvailable) ||
           platform::isSocketFailure(error, SocketFailure::protocolNotSupported) ||
           error == asio::error::operation_not_supported || error == asio::error::invalid_argument;
}

std::string wakeLineAtStart() {
    return wake::logLine(wake::evaluate(wake::readFacts({})));
}

// Reads the file once and hands the result on, so port, security rules and stamp all stem from the
// same look at it.
Server::Server(asio::io_context& io, Logger& logger, PowerCommands& commands, ServerOptions options)
    : Server(io, logger, commands, std::move(options), loadConfig(logger)) {}

// The wake check's thread uses this object and its logger, so it must end first; destroying a
// joinable std::thread would also terminate the process. Destruction can therefore wait for a slow
// check.
Server::~Server() {
    if (wakeCheck_.joinable()) {
        wakeCheck_.join();
    }
}

// The rules start as generation 0. configuredPort_ keeps the port read at the start, while
// notedPort_ follows the file, so that checkConfigFile reports a port change once.
Server::Server(asio::io_context& io, Logger& logger, PowerCommands& commands, ServerOptions options,
               LoadedConfig config)
    : Port(config.port),
      logger(logger),
      stopSignal(io.get_executor()),
      io_(io),
      commands_(commands),
      options_(std::move(options)),
      security_(std::make_shared<const SecurityRules>(SecurityRules{std::move(config.security), 0})),
      configPath_(std::move(config.path)),
      configStamp_(config.stamp),
      configRecheck_(writtenRecently(config.stamp)),
      configuredPort_(config.port),
      notedPort_(config.port) {}

// Works on a local acceptor and moves it into `listener` on success alone, so after a failure
// `listener` is as it was before the call.
std::optional<ServerError> Server::listen() {
    const auto port = static_cast<std::uint16_t>(Port);
    tcp::acceptor acceptor(io_);
    std::string step;
    std::string address = "0.0.0.0:" + std::to_string(Port);
    std::error_code error;
    if (!options_.listenAddress.empty()) {
        const auto only = asio::ip::make_address(options_.listenAddress, error);
        // An IPv6 address gets brackets to keep its colons apart from the port's: ::1 with port
        // 8080 becomes [::1]:8080. Text that does not parse yields an IPv4 default address and so
        // is shown as it was given.
        address =
            (only.is_v6() ? "[" + options_.listenAddress + "]" : options_.listenAddress) + ":" + std::to_string(Port);
        if (error) {
            step = "address";
        } else {
            error = openListener(acceptor, tcp::endpoint(only, port), false, step);
        }
    } else {
        // One dual-stack socket serves IPv4 and IPv6 clients; where IPv6 is switched off, IPv4 alone still works.
        error = openListener(acceptor, tcp::endpoint(tcp::v6(), port), true, step);
    }
    // A named address is not swapped for another one: falling back to all IPv4 addresses would
    // open the server wider than was asked for.
    if (options_.listenAddress.empty() && error && shouldFallBackToIpv4(error)) {
        std::error_code ignored;
        // The first attempt may have failed after the socket was opened, for instance at bind, and
        // opening an acceptor that is already open is an error.
        acceptor.close(ignored);
        error = openListener(acceptor, tcp::endpoint(tcp::v4(), port), false, step);
    }
    if (error) {
        return ServerError{"failed to listen on " + address + ": " + step + ": " + platform::errorText(error), error};
    }
    // Asked of the socket instead of copied from Port, because binding to port 0 makes the system
    // choose a free one.
    listeningPort_ = acceptor.local_endpoint(error).port();
    listener.emplace(std::move(acceptor));
    return std::nullopt;
}

// Gives an error only when listening fails. Otherwise it stays in the accept loop and returns
// nullopt once the listener is closed.
asio::awaitable<std::optional<ServerError>> Server::Start() {
    if (auto error = listen()) {
        co_return error;
    }
    logger.Log("=== Sopora Server ===");
    logger.Log(std::string(protocol::logline::kListeningOnPort) + std::to_string(listeningPort()));
    logger.Log("Waiting for connections...");
    // The reads may take a moment (netlink, the registry, the power API): serving goes on meanwhile. The logger
    // takes lines from any thread.
    if (options_.wakeLine && !wakeCheck_.joinable()) {
        // An exception that leaves a thread's function terminates the process, so a failed check
        // becomes a log line instead.
        wakeCheck_ = std::thread([this] {
            try {
                logger.Log(options_.wakeLine());
            } catch (const std::exception& failure) {
                logger.Log(std::string("Wake-on-LAN: unknown: the check failed: ") + failure.what());
            }
        });
    }
    // Both tasks are spawned before the accept loop is awaited, as that does not return while the
    // server serves.
    asio::co_spawn(io_, StartHeartbeat(clients, logger, options_.heartbeatPeriod), asio::detached);
    asio::co_spawn(io_, watchConfigFile(), asio::detached);
    co_await acceptLoop();
    co_return std::nullopt;
}

asio::awaitable<void> Server::acceptLoop() {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        tcp::socket socket(executor);
        tcp::endpoint peer;
        const auto [error] = co_await listener->async_accept(socket, peer, kNoThrow);
        // Stop may close the listener after an accept has already completed without error, so the
        // error code alone would not end the loop.
        if (!listener->is_open() || error == asio::error::operation_aborted) {
            co_return;
        }
        if (error) {
            logger.Log("⚠️ Accept error: " + platform::errorText(error));
            if (isResourceExhaustion(error)) {
                asio::steady_timer pause(executor, kAcceptRetryPause);
                co_await pause.async_wait(kNoThrow);
            }
            continue;
        }
        if (options_.sendBufferBytes > 0) {
            std::error_code ignored;
            socket.set_option(asio::socket_base::send_buffer_size(options_.sendBufferBytes), ignored);
        }
        auto connection = std::make_shared<Connection>(std::move(socket), options_.writeTimeout);
        // The task holds its own reference to the connection, and the loop goes straight back to
        // accepting, so a slow client does not delay the next one. An exception in the task ends
        // in the handler below, which reports it.
        asio::co_spawn(executor, handleConnection(std::move(connection), peer.address()),
                       [this](const std::exception_ptr& failure) {
                           if (failure) {
                               reportTaskFailure(logger, failure);
                           }
                       });
    }
}

// Handles the first message under its own time limit. `ip` lives in this coroutine's frame;
// handleMessage and listenForCommands receive views of it, which is why both are awaited here and
// not spawned.
asio::awaitable<void> Server::handleConnection(ConnectionPtr connection, asio::ip::address peer) {
    const std::string ip = ipText(peer);
    const auto [error, data] = co_await connection->read(options_.firstReadTimeout);
    if (error) {
        connection->close();
        co_return;
    }
    // Once per connection, and again only when the settings change: the neighbour table is not read for every
    // message of a subscriber.
    const auto rules = securityRules();
    const PeerStanding standing{securityFor(ip, rules->config), rules->generation};
    // Awaited outside the if: GCC 12 miscompiles a co_await inside a condition.
    const bool subscribed =
        co_await handleMessage(connection, data, {.subscribed = false}, ip, *this, standing.security);
    if (subscribed) {
        co_await listenForCommands(std::move(connection), ip, *this, standing);
    }
}

// The neighbour table is fetched only when trust is required, since the answer does not matter
// otherwise. Without a table, or without an entry for this address, isTrustedPeer gets an empty
// hardware address.
protocol::Security Server::securityFor(std::string_view ip, const SecurityConfig& rules) const {
    protocol::Security result{.requireTrusted = rules.requireTrusted, .testMode = rules.testMode};
    if (rules.requireTrusted) {
        const std::vector<protocol::Neighbour> table =
            options_.neighbours ? options_.neighbours() : std::vector<protocol::Neighbour>{};
        result.peerTrusted =
            protocol::isTrustedPeer(rules.trusted, protocol::macForIp(table, ip).value_or(std::string()), ip);
    }
    return result;
}

// The lock covers copying the pointer. The rules behind it are const and get replaced as a whole,
// so a caller can go on reading its copy while applySecurity installs a new one.
std::shared_ptr<const SecurityRules> Server::securityRules() const {
    const std::lock_guard lock(securityMutex_);
    return security_;
}

// Equal settings leave the generation alone, so subscribers are not made to look up their standing
// for nothing. After a real change from generation 0 to 1, listenForCommands finds its standing
// outdated at the connection's next message.
void Server::applySecurity(SecurityConfig config) {
    const auto current = securityRules();
    if (config == current->config) {
        return;
    }
    // Built first because the next statement moves `config` away.
    const std::string line = securityChangedLine(config);
    auto next = std::make_shared<const SecurityRules>(SecurityRules{std::move(config), current->generation + 1});
    {
        const std::lock_guard lock(securityMutex_);
        security_ = std::move(next);
    }
    logger.Log(line);
}

// One look at the file, made by watchConfigFile on each tick. Settings that cannot be read or
// decoded leave the rules in force untouched, so a broken or deleted file does not lift the trust
// requirement.
void Server::checkConfigFile() {
    if (!configPath_) {
        return;
    }
    const ConfigStamp stamp = stampOf(*configPath_);
    if (stamp == configStamp_ && !configRecheck_) {
        return;
    }
    const auto content = stamp.exists ? readConfigText(*configPath_) : std::nullopt;
    const auto warnOnce = [this](std::string warning) {
        // The same warning is held back until a different one comes up or a good file clears it;
        // otherwise a lasting fault would add a line at each look.
        if (warning != configWarning_) {
            logger.Log(warning);
            configWarning_ = std::move(warning);
        }
    };
    if (!content) {
        // Looked at again next time: a file being replaced can be out of reach for a moment.
        warnOnce("⚠️ Cannot read the config file, keeping the security settings in force");
        return;
    }
    // Stored after a successful read but before decoding: an unreadable file is tried again at the
    // next look, while an invalid one rests until it changes or as long as it counts as recent.
    configStamp_ = stamp;
    configRecheck_ = writtenRecently(stamp);
    auto security = tryDecodeSecurityConfig(*content);
    if (!security) {
        warnOnce("⚠️ Invalid config file, keeping the security settings in force");
        return;
    }
    configWarning_.clear();
    applySecurity(std::move(*security));
    // A port outside the range, or none, means the default at the next start, as it does at this one.
    const int port = decodeServerConfig(*content).port;
    // With 8080 at the start, a change to 9000 is logged once as taking effect later, and a return
    // to 8080 as the port in use again.
    if (port != notedPort_) {
        notedPort_ = port;
        logger.Log(port == configuredPort_ ? "📋 Port " + std::to_string(port) + " in config is the one in use again"
                                           : "📋 Port " + std::to_string(port) +
                                                 " in config takes effect at the next start; still listening on port " +
                                                 std::to_string(listeningPort()));
    }
}

asio::awaitable<void> Server::watchConfigFile() {
    asio::steady_timer ticker(io_);
    for (;;) {
        ticker.expires_after(options_.configCheckPeriod);
        const auto [error] = co_await ticker.async_wait(kNoThrow);
        // Stop does not cancel this timer; the task notices the closed listener at its next tick
        // and ends there.
        if (error == asio::error::operation_aborted || !listener || !listener->is_open()) {
            co_return;
        }
        checkConfigFile();
    }
}

// Closing the listener ends acceptLoop. Of the connections, those registered in `clients` are
// closed, which are the subscribed ones; one still at its first message is not among them.
void Server::Stop() {
    std::error_code ignored;
    if (listener) {
        listener->close(ignored);
    }
    for (const auto& record : clients.GetAll()) {
        record->Conn->close();
    }
}

// ---- program ------------------------------------------------------------------------------------------

namespace {

asio::awaitable<void> stopWatcher(Server& server, asio::signal_set& signals) {
    // The operator finishes with whichever wait ends first and cancels the other; index 0 is the
    // stop signal, 1 the process signal.
    const auto woke = co_await (server.stopSignal.wait() || signals.async_wait(kNoThrow));
    server.logger.Log(woke.index() == 0 ? "Stopping server..." : "Received shutdown signal, stopping server...");
    server.Stop();
}

}  // namespace

int runServerProgram() {
    // Declared first and so destroyed last: the server's destructor may still wait for the wake
    // check, which writes to this logger.
    Logger logger;
    logger.openLogFile();
    logger.startWriter();
    platform::prepareProcess();

    // One thread drives every task; the registry and log locks still guard against any other thread.
    asio::io_context io(1);
    const auto starter = makeProcessStarter(io.get_executor());
    PowerCommands commands(*starter, logger, protocol::power::nativeCommands());
    ServerOptions options;
    if (const auto only = protocol::listenAddressFromEnvironment()) {
        options.listenAddress = only->address;
        if (only->note) {
            logger.PrintError(*only->note);
        }
    }
    Server server(io, logger, commands, std::move(options));
    asio::signal_set signals(io, SIGINT, SIGTERM);
    platform::forwardConsoleEventsAsSignals();

    int exitCode = 0;
    // The watcher, the heartbeat and open connections would keep io.run() busy, so each ending has
    // to stop the context explicitly after setting the code.
    const auto finish = [&](int code) {
        exitCode = code;
        io.stop();
    };
    // The watcher ends the process without waiting for connection tasks.
    asio::co_spawn(io, stopWatcher(server, signals), [&](const std::exception_ptr&) { finish(0); });
    asio::co_spawn(io, server.Start(), [&](const std::exception_ptr& failure, const std::optional<ServerError>& error) {
        if (failure) {
            reportTaskFailure(logger, failure);
            finish(1);
        } else if (error) {
            logger.PrintError("❌ Server error: " + error->message);
            finish(1);
        } else {
            logger.Close();
            finish(0);
        }
    });
    io.run();
    return exitCode;
}

}  // namespace sopora::server
