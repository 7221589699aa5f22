#pragma once
// Decides whether the PC is connected through a VPN: first by an interface whose name is that of a VPN adapter and
// that holds an IPv4 address, then by an IPv4 address in a range that VPN and overlay networks use. Never fails:
// whatever goes wrong is logged and reads as no VPN.

#include "models/vpn_info.hpp"

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <string_view>

namespace keystal {
class LoggerService;
}

namespace sopora {

class VpnService {
public:
    static const QString kTag;
    static constexpr std::size_t kVpnNamePatternCount = 44;

    // Lower-case substrings of VPN adapter names; the network monitor rejects the same names.
    static const std::array<std::string_view, kVpnNamePatternCount>& vpnNamePatterns();
    // Whether `name` contains a VPN name pattern, ignoring case.
    static bool matchesVpnName(const QString& name);

    explicit VpnService(keystal::LoggerService& logger);
    virtual ~VpnService() = default;

    virtual QCoro::Task<void> init();
    virtual QCoro::Task<VpnInfo> checkVpnStatus();

    // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, on the dotted-decimal text.
    static bool isStandardPrivateIp(const QString& ip);

protected:
    QCoro::Task<VpnInfo> _checkVpnInterfaces();
    QCoro::Task<VpnInfo> _checkVpnByIpRange();

    // 25.0.0.0/8, 100.0.0.0/8, 198.0.0.0/8 and 203.0.0.0/8.
    static bool _isVpnIpRange(const QString& ip);
    static QString _guessVpnTypeByIp(const QString& ip);

private:
    keystal::LoggerService& _logger;
};

}  // namespace sopora
