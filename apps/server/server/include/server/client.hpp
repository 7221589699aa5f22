#pragma once
// The registry of subscribed clients: who receives heartbeats and who may send power commands. Shared by the
// connection tasks, the heartbeat task and Stop; a read-write lock guards the map and is never held across
// I/O or logging.

#include "server/connection.hpp"

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sopora::server {

// One subscribed connection. Shared by reference between the registry and any snapshot that holds it.
struct ConnectedClient {
    ConnectionPtr Conn;
    std::string IP;
    std::string Version;
    std::chrono::system_clock::time_point ConnectedAt;
    // Written only by the heartbeat task (all tasks share one thread); nothing reads it yet.
    std::chrono::system_clock::time_point LastActive;
    // The heartbeat task's own: when this client's next heartbeat falls due (the clock's epoch until the first
    // one, which is due at once).
    std::chrono::steady_clock::time_point NextHeartbeat{};
};

using ClientRecord = std::shared_ptr<ConnectedClient>;

class ClientManager {
public:
    // Registers the connection, replacing an earlier record of the same connection.
    void Add(ConnectionPtr connection, std::string ip, std::string version);
    // The removed record, or nullptr when the connection was not registered.
    ClientRecord Remove(const Connection& connection);
    // A snapshot; callers use it without any lock.
    std::vector<ClientRecord> GetAll() const;
    bool Contains(const Connection& connection) const;

private:
    mutable std::shared_mutex mu;
    std::unordered_map<const Connection*, ClientRecord> clients;
};

}  // namespace sopora::server
