#pragma once
// The Linux answers, read from the kernel's tables: the default routes of /proc/net/route and the interfaces'
// state and hardware address under /sys/class/net. The roots are parameters so that tests can lay out both
// trees in a temporary folder.

#include "platform/network_queries.hpp"

namespace sopora::platform {

class LinuxNetworkQueries : public NetworkQueries {
public:
    explicit LinuxNetworkQueries(QString procRoot = QStringLiteral("/proc"), QString sysRoot = QStringLiteral("/sys"));

    QString osName() const override { return QStringLiteral("Linux"); }
    // Default routes (destination and mask 0, flag up) by ascending metric; the first whose interface is up and
    // holds an IPv4 address gives that interface's first IPv4 address. Throws when the route table cannot be read.
    QCoro::Task<std::optional<QString>> defaultRouteAddress() override;
    // The first up interface with a device behind it (not a bridge, tunnel or other virtual one) that holds the
    // address; its `address` file.
    QCoro::Task<std::optional<QString>> adapterMacAddress(std::optional<QString> ip) override;

private:
    QString _netDirectory(const QString& interfaceName) const;
    QString _operState(const QString& interfaceName) const;

    QString _procRoot;
    QString _sysRoot;
};

}  // namespace sopora::platform
