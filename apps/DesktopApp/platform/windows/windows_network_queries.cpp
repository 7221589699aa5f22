#include "platform/windows/windows_network_queries.hpp"

#include "platform/process_runner.hpp"

#include <QHostAddress>

namespace sopora::platform {

namespace {

// Only an address that reads back exactly as written may reach a script, so nothing the enumeration hands over
// can change what PowerShell runs.
bool isPlainIpv4(const QString& text) {
    const QHostAddress address(text);
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == text;
}

}  // namespace

const QString WindowsNetworkQueries::kPowerShell = QStringLiteral("powershell");

QString WindowsNetworkQueries::routeScript() {
    return QStringLiteral(
        "$routes = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | "
        "Sort-Object RouteMetric; "
        "foreach ($route in $routes) { "
        "$adapter = Get-NetAdapter -InterfaceIndex $route.InterfaceIndex -ErrorAction SilentlyContinue; "
        "if ($adapter -and $adapter.Status -eq 'Up' -and $adapter.MediaConnectionState -eq 'Connected') { "
        "$ip = (Get-NetIPAddress -InterfaceIndex $route.InterfaceIndex -AddressFamily IPv4 "
        "-ErrorAction SilentlyContinue | Select-Object -First 1).IPAddress; "
        "if ($ip -and $ip -notmatch '^169\\.254') { Write-Output $ip; break } "
        "} "
        "}");
}

QString WindowsNetworkQueries::macScript(const std::optional<QString>& ip) {
    const QString condition = ip ? QStringLiteral("-eq '%1'").arg(*ip) : QStringLiteral("-notmatch '^169\\.254'");
    return QStringLiteral(
               "$adapters = Get-NetAdapter -Physical -ErrorAction SilentlyContinue | "
               "Where-Object { $_.Status -eq 'Up' -and $_.Virtual -eq $false }; "
               "foreach ($adapter in $adapters) { "
               "$ips = (Get-NetIPAddress -InterfaceIndex $adapter.ifIndex -AddressFamily IPv4 "
               "-ErrorAction SilentlyContinue).IPAddress; "
               "foreach ($ip in $ips) { "
               "if ($ip %1) { Write-Output $adapter.MacAddress; exit 0 } "
               "} "
               "}")
        .arg(condition);
}

QStringList WindowsNetworkQueries::arguments(const QString& script) {
    return {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), script};
}

QCoro::Task<std::optional<QString>> WindowsNetworkQueries::defaultRouteAddress() {
    co_return co_await _runScript(routeScript());
}

QCoro::Task<std::optional<QString>> WindowsNetworkQueries::adapterMacAddress(std::optional<QString> ip) {
    if (ip && !isPlainIpv4(*ip)) {
        co_return std::nullopt;
    }
    co_return co_await _runScript(macScript(ip));
}

QCoro::Task<std::optional<QString>> WindowsNetworkQueries::_runScript(QString script) {
    const ProcessResult result = co_await ProcessRunner::current().run(kPowerShell, arguments(script), kTimeout);
    if (result.crashed || result.exitCode != 0) {
        co_return std::nullopt;
    }
    co_return QString::fromLocal8Bit(result.standardOutput);
}

}  // namespace sopora::platform
