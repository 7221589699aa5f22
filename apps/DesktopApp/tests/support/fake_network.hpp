#pragma once
// Stand-ins for the network platform: a fixed interface list, and route and MAC queries with scripted answers that
// can also be held back until the test releases them, to stand for a slow or hanging OS.

#include "async_gate.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/network_queries.hpp"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <vector>

namespace sopora::testing {

// An interface with addresses given as text: IPv6 when the text holds ':', loopback for 127.x and ::1.
platform::NetworkInterfaceEntry iface(const QString& name, std::initializer_list<const char*> addresses);

class FakeNetworkInterfaces : public platform::NetworkInterfaces {
public:
    FakeNetworkInterfaces() = default;
    explicit FakeNetworkInterfaces(std::vector<platform::NetworkInterfaceEntry> list) : entries(std::move(list)) {}

    std::vector<platform::NetworkInterfaceEntry> list() const override;

    std::vector<platform::NetworkInterfaceEntry> entries;
    // list() throws this text when set, as an enumeration the OS refused.
    std::optional<QString> failure;

private:
    platform::ScopedNetworkInterfaces _scope{*this};
};

class FakeNetworkQueries : public platform::NetworkQueries {
public:
    QString osName() const override { return QStringLiteral("Windows"); }
    QCoro::Task<std::optional<QString>> defaultRouteAddress() override;
    QCoro::Task<std::optional<QString>> adapterMacAddress(std::optional<QString> ip) override;

    // Lets every held query go on.
    void release() { gate.open(); }

    std::optional<QString> routeAnswer;
    std::optional<QString> routeFailure;  // the route query throws this text
    QHash<QString, QString> macAnswers;   // by address; absent addresses answer nothing
    bool macFails = false;
    bool holdQueries = false;
    AsyncGate gate;  // where held queries wait

    int routeQueries = 0;
    QStringList macQueries;  // the addresses asked about, "<none>" for none

private:
    QCoro::Task<void> _waitIfHeld();

    platform::ScopedNetworkQueries _scope{*this};
};

}  // namespace sopora::testing
