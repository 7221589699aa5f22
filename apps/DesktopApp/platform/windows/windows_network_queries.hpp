#pragma once
// The Windows answers: the IP Helper API's tables, read in-process on every question (no program is started on
// the network page's tick), and the choices over them of windows_network_tables.hpp.

#include "platform/network_queries.hpp"
#include "platform/windows/windows_network_tables.hpp"

#include <functional>

namespace sopora::platform {

class WindowsNetworkQueries : public NetworkQueries {
public:
    using TableReader = std::function<WindowsNetworkTables()>;

    // `readTables` is readWindowsNetworkTables on Windows; tests hand over rows of their own.
    explicit WindowsNetworkQueries(TableReader readTables);

    QString osName() const override { return QStringLiteral("Windows"); }
    // The chosen address; nullopt when no route qualifies. Throws when the tables cannot be read.
    QCoro::Task<std::optional<QString>> defaultRouteAddress() override;
    // The chosen adapter's hardware address; nullopt when none holds the address. Throws as above.
    QCoro::Task<std::optional<QString>> adapterMacAddress(std::optional<QString> ip) override;

private:
    TableReader _readTables;
};

}  // namespace sopora::platform
