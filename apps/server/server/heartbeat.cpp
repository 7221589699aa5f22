#include "server/heartbeat.hpp"

#include "base/no_throw.hpp"
#include "logging/logger.hpp"
#include "server/client.hpp"
#include "sopora/protocol/protocol.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace sopora::server {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kHeartbeat = protocol::reply::kHeartbeat;

// Unregisters and closes a client whose heartbeat failed; only the task that actually removed the record logs
// the disconnect, so a loss noticed by both the heartbeat and the read loop is logged once.
void dropClient(ClientManager& clients, Logger& logger, const ClientRecord& record) {
    if (const auto removed = clients.Remove(*record->Conn)) {
        logger.Log(protocol::deviceDisconnectedLine(removed->IP));
    }
    record->Conn->close();
}

// A heartbeat that waited behind another write (or did not fit at once) reaches the client only now, so the
// client's next one is counted from here.
asio::awaitable<void> finishHeartbeat(ClientManager& clients, Logger& logger, ClientRecord record,
                                      std::string_view rest, bool queued, std::chrono::milliseconds period) {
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
        record->NextHeartbeat = std::max(record->NextHeartbeat, SteadyClock::now() + period);
    }
}

}  // namespace

SteadyClock::time_point sendHeartbeats(ClientManager& clients, Logger& logger, std::chrono::milliseconds period) {
    auto earliest = SteadyClock::time_point::max();
    for (const auto& record : clients.GetAll()) {
        if (record->NextHeartbeat > SteadyClock::now()) {
            earliest = std::min(earliest, record->NextHeartbeat);
            continue;
        }
        auto& connection = *record->Conn;
        const auto attempt = connection.tryWrite(kHeartbeat);
        // Counted from when the write returned, by which time the heartbeat has left: the next one cannot
        // arrive less than a period after it, even if this task was held up just before the write.
        record->NextHeartbeat = SteadyClock::now() + period;
        switch (attempt.outcome) {
            case Connection::Attempt::Outcome::written:
                record->LastActive = std::chrono::system_clock::now();
                break;
            case Connection::Attempt::Outcome::failed:
                dropClient(clients, logger, record);
                continue;
            case Connection::Attempt::Outcome::partial:
                asio::co_spawn(connection.executor(),
                               finishHeartbeat(clients, logger, record, attempt.rest, false, period), asio::detached);
                break;
            case Connection::Attempt::Outcome::busy:
                // A reply or an earlier heartbeat is still on its way; one more heartbeat behind it is enough.
                if (!connection.heartbeatQueued()) {
                    connection.setHeartbeatQueued(true);
                    asio::co_spawn(connection.executor(), finishHeartbeat(clients, logger, record, {}, true, period),
                                   asio::detached);
                }
                break;
        }
        earliest = std::min(earliest, record->NextHeartbeat);
    }
    return earliest;
}

asio::awaitable<void> StartHeartbeat(ClientManager& clients, Logger& logger, std::chrono::milliseconds period) {
    asio::steady_timer ticker(co_await asio::this_coro::executor);
    // Clients falling due within this much of the earliest one share its pass; it is also the most a heartbeat
    // comes later than a period after the previous one, beyond the time the pass itself takes.
    const auto gather = std::max<SteadyClock::duration>(period / 100, std::chrono::microseconds(1));
    auto wake = SteadyClock::now() + period;
    for (;;) {
        ticker.expires_at(wake);
        const auto [error] = co_await ticker.async_wait(kNoThrow);
        if (error == asio::error::operation_aborted) {
            co_return;
        }
        const auto earliest = sendHeartbeats(clients, logger, period);
        // Without anyone registered, a client that subscribes meanwhile is seen within a period.
        const auto idle = SteadyClock::now() + period;
        wake = earliest == SteadyClock::time_point::max() ? idle : std::min(earliest + gather, idle);
    }
}

}  // namespace sopora::server
