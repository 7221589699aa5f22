#pragma once
// Keep-alive for subscribed phones: "SOPR:heartbeat\n" to every registered client once per period. A client
// whose heartbeat cannot be written (or takes longer than the connection's write bound) is dropped.
//
// Every client keeps its own beat: its next heartbeat falls due one period after its previous one was handed
// to the transport, so two heartbeats to the same client are never closer than a period, however long a pass
// over thousands of clients takes or wherever a client lands in it.

#include <asio/awaitable.hpp>

#include <chrono>

namespace sopora::server {

class ClientManager;
class Logger;

inline constexpr std::chrono::milliseconds kHeartbeatPeriod{1000};

// Runs forever. Sleeps until the earliest client falls due, a hundredth of a period longer so that clients
// due close together share one pass; with nobody subscribed it looks again after a whole period.
asio::awaitable<void> StartHeartbeat(ClientManager& clients, Logger& logger,
                                     std::chrono::milliseconds period = kHeartbeatPeriod);

// One pass: a heartbeat to every client that is due (a newly registered client is due at once). Writes that
// the transport takes at once finish here; a stalled client's write continues in a task of its own, so it
// never holds up the others. Returns when the earliest client left registered falls due next, or
// time_point::max() when none is.
std::chrono::steady_clock::time_point sendHeartbeats(ClientManager& clients, Logger& logger,
                                                     std::chrono::milliseconds period = kHeartbeatPeriod);

}  // namespace sopora::server
