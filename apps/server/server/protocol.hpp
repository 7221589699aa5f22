#pragma once
// The standalone server's side of the phone protocol: what one connection's messages do, in which order, and
// who closes the connection. Handlers run in the connection's own task.

#include <asio/awaitable.hpp>

#include <string_view>

#include "server/connection.hpp"

namespace sopora::server {

class ClientManager;
class Logger;
class PowerCommands;
class Server;

// Plain-word requests; the connection is closed on every path.
asio::awaitable<void> HandleOldProtocol(ConnectionPtr connection, std::string_view message, std::string_view ip,
                                        Logger& logger, PowerCommands& commands);

// "SOPR:" requests; closes the connection except on subscription. True when the connection subscribed: the
// caller then runs listenForCommands in the same task (kept out of this coroutine so an idle subscriber
// holds one coroutine frame fewer).
asio::awaitable<bool> HandleNewProtocol(ConnectionPtr connection, std::string_view message, std::string_view ip,
                                        ClientManager& clients, Logger& logger, Server& server);

// The command table of a subscribed connection; never closes it.
asio::awaitable<void> processCommand(Connection& connection, std::string_view command, std::string_view ip,
                                     Logger& logger, PowerCommands& commands);

// Reads a subscribed connection until it ends, then unregisters and closes it.
asio::awaitable<void> listenForCommands(ConnectionPtr connection, std::string_view ip, ClientManager& clients,
                                        Logger& logger, PowerCommands& commands);

// Writes a reply; a failure is reported on the console only and the caller carries on.
asio::awaitable<void> safeWrite(Connection& connection, std::string_view text, Logger& logger);

}  // namespace sopora::server
