/*
 * Asks a running server to stop over its own protocol and finds out whether it did. stopServerAt
 * connects, sends the stop request while reading the reply up to the end of the stream, and then
 * connects again and again until nobody accepts or the time is up. The asynchronous steps are made
 * blocking by runWithin, which gives each a time limit. runStopProgram supplies address and port
 * and turns the outcome into a line and an exit code.
 */
#include "server/stop_request.hpp"

#include "platform/platform.hpp"
#include "server/config.hpp"
#include "server/server.hpp"
#include "sopora/protocol/listen_address.hpp"
#include "sopora/protocol/protocol.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

namespace sopora::server {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A reply longer than this is not the server's.
constexpr std::size_t kReplyLimit = 64;

// Runs what was started on `io` until all of it has ended or `limit` passed. Whatever is still under way then is
// cancelled by closing the socket, and its handlers run before this returns.
void runWithin(asio::io_context& io, tcp::socket& socket, std::chrono::milliseconds limit) {
    // A context that ran out of work counts as stopped and would return at once; stopServerAt uses
    // the same one for connecting and for the exchange.
    io.restart();
    io.run_for(limit);
    // Not stopped means that the limit passed with work left. The handlers write to local
    // variables of the caller, so they must have run before those go out of scope.
    if (!io.stopped()) {
        std::error_code ignored;
        socket.close(ignored);
        io.restart();
        io.run();
    }
}

std::error_code connectWithin(asio::io_context& io, tcp::socket& socket, const tcp::endpoint& endpoint,
                              std::chrono::milliseconds limit) {
    std::error_code result = asio::error::timed_out;
    bool done = false;
    socket.async_connect(endpoint, [&](const std::error_code& error) {
        result = error;
        done = true;
    });
    runWithin(io, socket, limit);
    // After a timeout the handler has run too, with the cancellation's error, so callers test for
    // any error and not for timed_out.
    return done ? result : asio::error::timed_out;
}

// Whether something still accepts connections at `endpoint`.
bool accepts(const tcp::endpoint& endpoint, std::chrono::milliseconds limit) {
    // Each probe has a context and socket of its own. It sends nothing, and a connect that times
    // out counts as not accepting, just like a refused one.
    asio::io_context io(1);
    tcp::socket socket(io);
    const bool connected = !connectWithin(io, socket, endpoint, limit);
    std::error_code ignored;
    socket.close(ignored);
    return connected;
}

std::string shown(const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    const std::string port = std::to_string(endpoint.port());
    return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

// The port a server started now would take from the configuration file, read without a log.
int configuredPort() {
    // Falls back to the default port in the same cases as loadConfig: no path, or a file that
    // cannot be opened.
    const auto path = configFilePath();
    if (!path) {
        return protocol::kDefaultPort;
    }
    std::error_code error;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openForReading(*path, error), &std::fclose);
    if (!file) {
        return protocol::kDefaultPort;
    }
    std::string content;
    char buffer[4096];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        content.append(buffer, read);
    }
    return decodeServerConfig(content).port;
}

}  // namespace

StopOutcome stopServerAt(const std::string& address, std::uint16_t port, const StopTimings& timings) {
    std::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address(address, error), port);
    const std::string where = shown(endpoint);
    if (error) {
        return {1, "Cannot stop Sopora Server: " + address + " is not an address"};
    }

    asio::io_context io(1);
    tcp::socket socket(io);
    if (connectWithin(io, socket, endpoint, timings.connect)) {
        return {1, "Sopora Server is not running: nothing answers on " + where};
    }
    // Empty until the write completes, which keeps a write that did not finish apart from one that
    // succeeded.
    std::optional<std::error_code> sent;
    asio::async_write(socket, asio::buffer(protocol::kStopRequest),
                      [&](const std::error_code& failure, std::size_t) { sent = failure; });
    // The server answers and closes: the reply is everything up to the end of the stream.
    std::string reply;
    bool ended = false;
    // A reply over the limit fills the buffer before the stream ends, so `ended` stays false and
    // the reply is turned down below.
    asio::async_read(socket, asio::dynamic_buffer(reply, kReplyLimit),
                     [&](const std::error_code& failure, std::size_t) { ended = failure == asio::error::eof; });
    runWithin(io, socket, timings.reply);
    socket.close(error);
    // Having connected proves little, as another program may hold the port. The request must have
    // gone out whole, and the exact reply must be followed by the end of the stream.
    if (!sent || *sent || !ended || reply != protocol::reply::kOk) {
        return {1, "The program answering on " + where + " did not take the stop request: it is not Sopora Server"};
    }

    const auto deadline = Clock::now() + timings.end;
    // The first probe comes before the deadline check, so even a limit of zero allows one look.
    // The default limit of 10000 ms reads "10 s" in the message; 1500 ms would read "1 s".
    while (accepts(endpoint, timings.connect)) {
        if (Clock::now() >= deadline) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timings.end).count();
            return {1, "Sopora Server on " + where + " took the stop request but still serves after " +
                           std::to_string(seconds) + " s"};
        }
        asio::steady_timer pause(io, timings.poll);
        pause.wait();
    }
    return {0, "Sopora Server on " + where + " has stopped"};
}

int runStopProgram() {
    const auto only = protocol::listenAddressFromEnvironment();
    const StopOutcome outcome =
        stopServerAt(only ? only->address : "127.0.0.1", static_cast<std::uint16_t>(configuredPort()));
    const std::string line = outcome.line + "\n";
    std::FILE* stream = outcome.exitCode == 0 ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
    return outcome.exitCode;
}

}  // namespace sopora::server
