#include "server/protocol.hpp"

#include "commands/commands.hpp"
#include "logging/logger.hpp"
#include "platform/platform.hpp"
#include "server/client.hpp"
#include "server/server.hpp"
#include "sopora/protocol/protocol.hpp"

namespace sopora::server {

namespace reply = protocol::reply;
namespace command = protocol::command;

namespace {

bool isPrefixedMessage(std::string_view message) {
    return message.size() >= protocol::kPrefix.size() && protocol::isPrefixed(message);
}

}  // namespace

asio::awaitable<void> safeWrite(Connection& connection, std::string_view text, Logger& logger) {
    if (const auto error = co_await connection.write(text)) {
        logger.PrintConsole("⚠️ Write error: " + platform::errorText(error));
    }
}

asio::awaitable<void> HandleOldProtocol(ConnectionPtr connection, std::string_view message, std::string_view ip,
                                        Logger& logger, PowerCommands& commands) {
    if (const auto action = protocol::powerActionForLegacy(message)) {
        co_await safeWrite(*connection, reply::kLegacyOk, logger);
        logger.Log(protocol::powerRequestLine(*action, ip, true));
        co_await commands.perform(*action);
    } else if (message == protocol::legacy::kCheckServerStatus) {
        co_await safeWrite(*connection, reply::kLegacyOnline, logger);
    } else {
        logger.Log(protocol::unknownCommandLine(message, ip));
        co_await safeWrite(*connection, reply::kLegacyUnknownCommand, logger);
    }
    connection->close();
}

asio::awaitable<bool> HandleNewProtocol(ConnectionPtr connection, std::string_view message, std::string_view ip,
                                        ClientManager& clients, Logger& logger, Server& server) {
    const auto parsed = protocol::parsePrefixed(message);
    if (!parsed) {
        co_await safeWrite(*connection, reply::kInvalidFormat, logger);
        connection->close();
        co_return false;
    }
    const auto command = parsed->command;

    if (command == command::kStatus) {
        logger.Log(protocol::statusCheckLine(ip));
        co_await safeWrite(*connection, reply::kOnline, logger);
        connection->close();
    } else if (command == command::kSubscribe) {
        connection->sendSmallWritesAtOnce();  // heartbeats and replies must not wait for acknowledgements
        co_await safeWrite(*connection, reply::kOk, logger);
        clients.Add(connection, std::string(ip), std::string(parsed->version));
        logger.Log(protocol::deviceConnectedLine(ip, parsed->version));
        co_return true;
    } else if (command == command::kStopServer) {
        // The IP text of an IPv4 client on the dual-stack socket is already unmapped, so "::ffff:127.0.0.1"
        // cannot slip past this check and a local IPv4 client is recognised.
        if (protocol::isLoopbackIp(ip)) {
            co_await safeWrite(*connection, reply::kOk, logger);
            connection->close();
            server.logger.Log(protocol::kStopRequestedLine);
            server.stopSignal.raise();
        } else {
            co_await safeWrite(*connection, reply::kUnauthorized, logger);
            connection->close();
        }
    } else if (clients.Contains(*connection)) {
        co_await processCommand(*connection, command, ip, logger, server.commands());
    } else {
        co_await safeWrite(*connection, reply::kMustSubscribeFirst, logger);
        connection->close();
    }
    co_return false;
}

asio::awaitable<void> processCommand(Connection& connection, std::string_view command, std::string_view ip,
                                     Logger& logger, PowerCommands& commands) {
    if (const auto action = protocol::powerActionForCommand(command)) {
        co_await safeWrite(connection, reply::kOk, logger);
        logger.Log(protocol::powerRequestLine(*action, ip, false));
        co_await commands.perform(*action);
    } else if (command == command::kStatus || command == command::kSubscribe) {
        co_await safeWrite(connection, reply::kOk, logger);
    } else {
        logger.Log(protocol::unknownCommandLine(command, ip));
        co_await safeWrite(connection, reply::kUnknownCommand, logger);
    }
}

asio::awaitable<void> listenForCommands(ConnectionPtr connection, std::string_view ip, ClientManager& clients,
                                        Logger& logger, PowerCommands& commands) {
    for (;;) {
        const auto [error, data] = co_await connection->read();
        if (error) {
            break;
        }
        // Everything but a well-formed prefixed message is dropped without a reply.
        const auto message = protocol::trim(data);
        if (!isPrefixedMessage(message)) {
            continue;
        }
        if (const auto parsed = protocol::parsePrefixed(message)) {
            co_await processCommand(*connection, parsed->command, ip, logger, commands);
        }
    }
    if (const auto record = clients.Remove(*connection)) {
        logger.Log(protocol::deviceDisconnectedLine(record->IP));
    }
    connection->close();
}

}  // namespace sopora::server
