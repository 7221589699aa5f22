#pragma once
// Keep-alive for subscribed phones: "SOPR:heartbeat\n" to every registered client once per period. A client
// whose heartbeat cannot be written (or takes longer than the connection's write bound) is dropped.

#include <asio/awaitable.hpp>

#include <chrono>

namespace sopora::server {

class ClientManager;
class Logger;

inline constexpr std::chrono::milliseconds kHeartbeatPeriod{1000};

// Runs forever. Ticks keep a fixed schedule; a tick missed while a pass ran is delivered once, late.
asio::awaitable<void> StartHeartbeat(ClientManager& clients, Logger& logger,
                                     std::chrono::milliseconds period = kHeartbeatPeriod);

// One pass. Writes that the transport takes at once finish here; a stalled client's write continues in a task
// of its own, so it never holds up the others.
void sendHeartbeats(ClientManager& clients, Logger& logger);

}  // namespace sopora::server
