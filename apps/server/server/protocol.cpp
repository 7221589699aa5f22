#include "server/protocol.hpp"

#include "commands/commands.hpp"
#include "logging/logger.hpp"
#include "platform/platform.hpp"
#include "server/client.hpp"
#include "server/server.hpp"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace sopora::server {

asio::awaitable<void> safeWrite(Connection& connection, std::string_view text, Logger& logger) {
    if (const auto error = co_await connection.write(text)) {
        logger.PrintConsole("⚠️ Write error: " + platform::errorText(error));
    }
}

asio::awaitable<bool> handleMessage(const ConnectionPtr& connection, std::string_view message,
                                    protocol::ConnectionState state, std::string_view ip, Server& server,
                                    protocol::Security security) {
    using protocol::Close;
    using protocol::Effect;
    const auto decision = protocol::decide(message, state, protocol::kStandaloneServerRules, ip, security);
    const bool subscribes = decision.effect == Effect::subscribe;
    if (!decision.logLine.empty() && decision.logBeforeReply) {
        server.logger.Log(decision.logLine);
    }
    if (subscribes) {
        connection->sendSmallWritesAtOnce();  // heartbeats and replies must not wait for acknowledgements
    }
    if (!decision.reply.empty()) {
        co_await safeWrite(*connection, decision.reply, server.logger);
    }
    if (decision.close == Close::afterReply) {
        connection->close();
    }
    if (subscribes) {
        server.clients.Add(connection, std::string(ip), std::string(decision.version));
    }
    if (!decision.logLine.empty() && !decision.logBeforeReply) {
        server.logger.Log(decision.logLine);
    }
    if (decision.effect == Effect::power) {
        co_await server.commands().perform(decision.action);
    } else if (decision.effect == Effect::stopServer) {
        server.stopSignal.raise();
    }
    if (decision.close == Close::afterAction) {
        connection->close();
    }
    co_return subscribes;
}

asio::awaitable<void> listenForCommands(ConnectionPtr connection, std::string_view ip, Server& server,
                                        PeerStanding standing) {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        const auto [error, data] = co_await connection->read();
        if (error) {
            break;
        }
        // Reads and replies that need no waiting never give way, so a phone that keeps sending would hold the
        // server's only thread for as long as it sends: heartbeats, status checks and every other phone would
        // wait. One turn for everyone else per message keeps them on time.
        co_await asio::post(executor, asio::use_awaitable);
        // A phone that subscribed before the settings changed is held to the new ones from its next message on.
        if (const auto rules = server.securityRules(); rules->generation != standing.generation) {
            standing = {server.securityFor(ip, rules->config), rules->generation};
        }
        co_await handleMessage(connection, data, {.subscribed = true}, ip, server, standing.security);
    }
    if (const auto record = server.clients.Remove(*connection)) {
        server.logger.Log(protocol::deviceDisconnectedLine(record->IP));
    }
    connection->close();
}

}  // namespace sopora::server
