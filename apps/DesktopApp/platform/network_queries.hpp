#pragma once
// The two questions about the network that only the OS can answer: the address of the working default route,
// and the MAC address of the physical adapter holding an address. Each answer is the OS's raw line; deciding
// whether it is usable is the caller's job, so both OSes go through the same acceptance rules. One
// implementation per OS, picked at run time; tests install a fake with ScopedNetworkQueries.

#include "platform/seam.hpp"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace sopora::platform {

class NetworkQueries : public Seam<NetworkQueries> {
public:
    // No query may take longer than this: a hanging one is abandoned (and its process ended), so measurements
    // that overlap a hang stay few.
    static constexpr std::chrono::milliseconds kTimeout{5000};

    virtual ~NetworkQueries() = default;

    // The OS's name as failure lines show it.
    virtual QString osName() const = 0;

    // The address of the lowest-metric default route whose interface is up, as the OS wrote it (may still carry
    // white space); nullopt when the query answered that there is none. Throws when it cannot be asked.
    virtual QCoro::Task<std::optional<QString>> defaultRouteAddress() = 0;

    // The hardware address of the first up, physical adapter holding the IPv4 address `ip` (with no `ip`: holding
    // any address outside 169.254.0.0/16), as the OS wrote it; nullopt when the query found none or failed.
    // Throws when it cannot be asked.
    virtual QCoro::Task<std::optional<QString>> adapterMacAddress(std::optional<QString> ip) = 0;
};

template <>
NetworkQueries& Seam<NetworkQueries>::systemDefault();

// Makes a fake the current NetworkQueries for the life of this object.
using ScopedNetworkQueries = Seam<NetworkQueries>::Scoped;

}  // namespace sopora::platform
