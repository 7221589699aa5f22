/*
 * Builds interface entries from plain text and answers the network queries from the public fields
 * a test fills in. Both queries follow the same path: record the call, wait at the gate if queries
 * are held, then throw or answer.
 */
#include "fake_network.hpp"

#include <stdexcept>

namespace sopora::testing {

using platform::InterfaceAddress;

platform::NetworkInterfaceEntry iface(const QString& name, std::initializer_list<const char*> addresses) {
    platform::NetworkInterfaceEntry entry{name, name, {}};
    for (const char* text : addresses) {
        const QString address = QString::fromLatin1(text);
        const bool ipv6 = address.contains(QLatin1Char(':'));
        const bool loopback = address.startsWith(QLatin1String("127.")) || address == QLatin1String("::1");
        entry.addresses.push_back(
            {ipv6 ? InterfaceAddress::Family::ipv6 : InterfaceAddress::Family::ipv4, address, loopback});
    }
    return entry;
}

std::vector<platform::NetworkInterfaceEntry> FakeNetworkInterfaces::list() const {
    if (failure) {
        throw std::runtime_error(failure->toStdString());
    }
    return entries;
}

QCoro::Task<void> FakeNetworkQueries::_waitIfHeld() {
    if (holdQueries) {
        co_await gate.wait();
    }
}

QCoro::Task<std::optional<QString>> FakeNetworkQueries::defaultRouteAddress() {
    // Counted before the wait, so a test can see that a held query has arrived.
    ++routeQueries;
    co_await _waitIfHeld();
    // Read after the wait, so answers and failures set while the query is held still apply to it.
    if (routeFailure) {
        throw std::runtime_error(routeFailure->toStdString());
    }
    co_return std::optional<QString>(routeAnswer);  // a copy: QCoro moves from an lvalue given to co_return
}

QCoro::Task<std::optional<QString>> FakeNetworkQueries::adapterMacAddress(std::optional<QString> ip) {
    macQueries << ip.value_or(QStringLiteral("<none>"));
    co_await _waitIfHeld();
    if (macFails) {
        throw std::runtime_error("powershell is not installed");
    }
    if (ip && macAnswers.contains(*ip)) {
        co_return macAnswers.value(*ip);
    }
    co_return std::nullopt;
}

}  // namespace sopora::testing
