/*
 * Each question reads the tables afresh through the stored reader and hands that snapshot to a
 * chooser; nothing is cached, so two answers can come from different states.
 */
#include "platform/windows/windows_network_queries.hpp"

namespace sopora::platform {

WindowsNetworkQueries::WindowsNetworkQueries(TableReader readTables) : _readTables(std::move(readTables)) {}

QCoro::Task<std::optional<QString>> WindowsNetworkQueries::defaultRouteAddress() {
    co_return chooseDefaultRouteAddress(_readTables());
}

QCoro::Task<std::optional<QString>> WindowsNetworkQueries::adapterMacAddress(std::optional<QString> ip) {
    co_return chooseAdapterMac(_readTables(), ip);
}

}  // namespace sopora::platform
