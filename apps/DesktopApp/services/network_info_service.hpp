#pragma once
// The address details the main page shows for pairing: the PC's local IPv4 address, the MAC address of the
// adapter holding it and the VPN state. Answers one-off questions and, while monitoring runs, measures every two
// seconds and publishes a record on networkInfoStream whenever anything in it changed. A tick that comes while the
// last measurement still runs (a slow system query) is skipped: measurements never overlap, so they never pile up
// and never publish out of order. The choice of address
// (name tests, address tests, order of preference) is plain logic over the platform's interface list and its two
// queries, so it runs the same on every OS.

#include "models/network_info.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace keystal {
class LoggerService;
}

namespace sopora {

class VpnService;

class NetworkInfoService : public QObject {
    Q_OBJECT

public:
    static const QString kTag;
    static constexpr std::chrono::milliseconds kMonitoringInterval{2000};

    NetworkInfoService(keystal::LoggerService& logger, VpnService& vpnService, QObject* parent = nullptr);
    ~NetworkInfoService() override;

    virtual QCoro::Task<void> init();

    // (Re)starts the periodic measurement; the first one comes one period later.
    virtual void startMonitoring();
    // A measurement already under way still finishes and may still publish.
    virtual void stopMonitoring();
    bool isMonitoring() const { return _timer != nullptr; }

    // One full measurement; publishes nothing.
    virtual QCoro::Task<NetworkInfo> getNetworkInfo();
    QCoro::Task<std::optional<QString>> getMacAddress(std::optional<QString> ip);

    // Stops monitoring and ends the record source for good: measurements that finish later are dropped.
    virtual void dispose();
    bool isDisposed() const { return _disposed; }

    const std::optional<NetworkInfo>& lastPublished() const { return _lastPublished; }

signals:
    // The record source: every record that differs from the one published before it.
    void networkInfoStream(const sopora::NetworkInfo& info);
    // The record source has ended (dispose).
    void networkInfoStreamClosed();

protected:
    using IpAndInterface = std::pair<QString, QString>;

    QCoro::Task<std::optional<IpAndInterface>> _getLocalIpAndInterface();
    QCoro::Task<std::optional<QString>> _getActiveInternetIp();
    QCoro::Task<std::optional<QString>> _getActiveIpFromPlatform();
    QCoro::Task<std::optional<QString>> _getMacFromPlatform(std::optional<QString> ip);
    // One tick: measure, and publish and log what changed.
    QCoro::Task<void> _checkAndEmit();

    // The name tests take a lower-cased name, except _isVpnInterface, which lowers it itself.
    static bool _isVirtualInterface(const QString& lowerName);
    static bool _isVpnInterface(const QString& name);
    static bool _isWifiInterface(const QString& lowerName);
    static bool _isEthernetInterface(const QString& lowerName);
    static bool _isLinkLocalIp(const QString& ip);
    // 192.168.3.1 to 192.168.255.1: the host side of a virtual machine network.
    static bool _isVirtualIp(const QString& ip);
    // Upper case, "-" to ":", and only six two-digit hexadecimal groups pass.
    static std::optional<QString> _normalizeMac(const QString& answer);

    // Tests shorten the period; the application never changes it.
    std::chrono::milliseconds _interval = kMonitoringInterval;
    // The monitoring period's timer while monitoring runs.
    std::unique_ptr<QTimer> _timer;

private:
    // The timer's tick: a new measurement, unless the last one still runs.
    void _onTick();
    void _logChanges(const std::optional<NetworkInfo>& previous, const NetworkInfo& current);

    keystal::LoggerService& _logger;
    VpnService& _vpnService;
    bool _measuring = false;
    std::optional<NetworkInfo> _lastPublished;
    bool _disposed = false;
};

}  // namespace sopora
