#pragma once
// The standalone server's side of the phone protocol: its own I/O around the shared decision of what a message
// gets (sopora/protocol/decision.hpp). Everything runs in the connection's own task.

#include "server/connection.hpp"
#include "sopora/protocol/decision.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string_view>

namespace sopora::server {

class Logger;
class Server;

// Asks the shared decision what one received message gets and carries it out on `connection` in the order the
// decision lays down: log line, reply, close, registration, action. True when the connection subscribed: the
// caller then runs listenForCommands in the same task. The decision lives in this coroutine's frame only, so
// the long-lived frames of idle subscribers do not carry it.
// `security` is what Server::securityFor found for this connection's peer.
asio::awaitable<bool> handleMessage(const ConnectionPtr& connection, std::string_view message,
                                    protocol::ConnectionState state, std::string_view ip, Server& server,
                                    protocol::Security security = {});

// What Server::securityFor found for a peer, and under which generation of the settings.
struct PeerStanding {
    protocol::Security security;
    std::uint64_t generation = 0;
};

// Reads a subscribed connection until it ends, then unregisters and closes it. The peer's standing is worked out
// again when the settings in force changed since `standing` was.
asio::awaitable<void> listenForCommands(ConnectionPtr connection, std::string_view ip, Server& server,
                                        PeerStanding standing);

// Writes a reply; a failure is reported on the console only and the caller carries on.
asio::awaitable<void> safeWrite(Connection& connection, std::string_view text, Logger& logger);

}  // namespace sopora::server
