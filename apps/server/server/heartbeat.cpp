#include "server/heartbeat.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "logging/logger.hpp"
#include "server/client.hpp"
#include "server/no_throw.hpp"
#include "sopora/protocol/protocol.hpp"

namespace sopora::server {

namespace {

constexpr std::string_view kHeartbeat = protocol::reply::kHeartbeat;

// Unregisters and closes a client whose heartbeat failed; only the task that actually removed the record logs
// the disconnect, so a loss noticed by both the heartbeat and the read loop is logged once.
void dropClient(ClientManager& clients, Logger& logger, const ClientRecord& record) {
    if (const auto removed = clients.Remove(*record->Conn)) {
        logger.Log(protocol::deviceDisconnectedLine(removed->IP));
    }
    record->Conn->close();
}

asio::awaitable<void> finishHeartbeat(ClientManager& clients, Logger& logger, ClientRecord record,
                                      std::string_view rest, bool queued) {
    auto& connection = *record->Conn;
    std::error_code error;
    if (queued) {
        error = co_await connection.write(kHeartbeat);
        connection.setHeartbeatQueued(false);
    } else {
        error = co_await connection.finishWrite(rest);
    }
    if (error) {
        dropClient(clients, logger, record);
    } else {
        record->LastActive = std::chrono::system_clock::now();
    }
}

}  // namespace

void sendHeartbeats(ClientManager& clients, Logger& logger) {
    for (const auto& record : clients.GetAll()) {
        auto& connection = *record->Conn;
        const auto attempt = connection.tryWrite(kHeartbeat);
        switch (attempt.outcome) {
            case Connection::Attempt::Outcome::written:
                record->LastActive = std::chrono::system_clock::now();
                break;
            case Connection::Attempt::Outcome::failed:
                dropClient(clients, logger, record);
                break;
            case Connection::Attempt::Outcome::partial:
                asio::co_spawn(connection.executor(), finishHeartbeat(clients, logger, record, attempt.rest, false),
                               asio::detached);
                break;
            case Connection::Attempt::Outcome::busy:
                // A reply or an earlier heartbeat is still on its way; one more heartbeat behind it is enough.
                if (!connection.heartbeatQueued()) {
                    connection.setHeartbeatQueued(true);
                    asio::co_spawn(connection.executor(), finishHeartbeat(clients, logger, record, {}, true),
                                   asio::detached);
                }
                break;
        }
    }
}

asio::awaitable<void> StartHeartbeat(ClientManager& clients, Logger& logger, std::chrono::milliseconds period) {
    asio::steady_timer ticker(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now() + period;
    for (;;) {
        ticker.expires_at(next);
        const auto [error] = co_await ticker.async_wait(kNoThrow);
        if (error == asio::error::operation_aborted) {
            co_return;
        }
        sendHeartbeats(clients, logger);
        next += period;
        // Ticks that fell due during a long pass are dropped, except one delivered right away.
        const auto now = std::chrono::steady_clock::now();
        while (next + period <= now) {
            next += period;
        }
    }
}

}  // namespace sopora::server
