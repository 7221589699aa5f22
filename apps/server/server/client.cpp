#include "server/client.hpp"

#include <mutex>
#include <utility>

namespace sopora::server {

void ClientManager::Add(ConnectionPtr connection, std::string ip, std::string version) {
    // Built before taking the lock: only the map update happens under it.
    const auto now = std::chrono::system_clock::now();
    const Connection* key = connection.get();
    auto record = std::make_shared<ConnectedClient>(ConnectedClient{
        .Conn = std::move(connection),
        .IP = std::move(ip),
        .Version = std::move(version),
        .ConnectedAt = now,
        .LastActive = now,
    });
    ClientRecord replaced;  // released after the lock, like every record leaving the map
    std::unique_lock lock(mu);
    auto [slot, inserted] = clients.try_emplace(key, record);
    if (!inserted) {
        // Subscribing again on the same connection keeps its heartbeat beat.
        record->NextHeartbeat = slot->second->NextHeartbeat;
        replaced = std::exchange(slot->second, std::move(record));
    }
}

ClientRecord ClientManager::Remove(const Connection& connection) {
    ClientRecord removed;
    {
        std::unique_lock lock(mu);
        const auto found = clients.find(&connection);
        if (found == clients.end()) {
            return nullptr;
        }
        removed = std::move(found->second);
        clients.erase(found);
    }
    return removed;
}

std::vector<ClientRecord> ClientManager::GetAll() const {
    std::shared_lock lock(mu);
    std::vector<ClientRecord> snapshot;
    snapshot.reserve(clients.size());
    for (const auto& [key, record] : clients) {
        snapshot.push_back(record);
    }
    return snapshot;
}

bool ClientManager::Contains(const Connection& connection) const {
    std::shared_lock lock(mu);
    return clients.contains(&connection);
}

}  // namespace sopora::server
