/*
 * Finds the address, adapter MAC and VPN state to show for pairing, and publishes a record only
 * when it differs from the last one. A timer tick runs _checkAndEmit, which awaits getNetworkInfo:
 * first the address, then the VPN state, then perhaps the MAC. The address is the default route's
 * if a listed non-VPN interface holds it, otherwise the result of a scan that prefers Ethernet to
 * WiFi. Coroutines that use the service after a co_await hold a QPointer and call ensureAlive
 * first, as the service may be destroyed while they wait. Failed look-ups end as absent values,
 * not as errors for the caller.
 */
#include "services/network_info_service.hpp"

#include "core/detached.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/network_interfaces.hpp"
#include "platform/network_queries.hpp"
#include "services/vpn_service.hpp"

#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <initializer_list>

namespace sopora {

namespace {

using keystal::LogLevel;
using platform::InterfaceAddress;
using platform::NetworkInterfaceEntry;

// Matches a pattern anywhere in the name and with exact case, so callers must lower-case the name
// first.
bool containsAny(const QString& lowerName, std::initializer_list<const char*> patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&lowerName](const char* pattern) { return lowerName.contains(QLatin1String(pattern)); });
}

// A part that is not a whole number counts as 0.
int partValue(const QString& part) {
    bool ok = false;
    const int value = part.toInt(&ok);
    return ok ? value : 0;
}

}  // namespace

const QString NetworkInfoService::kTag = QStringLiteral("NetworkInfoService");

// Keeps references to both services, so they must outlive this object.
NetworkInfoService::NetworkInfoService(keystal::LoggerService& logger, VpnService& vpnService, QObject* parent)
    : QObject(parent), _logger(logger), _vpnService(vpnService) {}

// Defined here, where QTimer is a complete type: the header only declares it, and destroying the
// unique_ptr needs the full class.
NetworkInfoService::~NetworkInfoService() = default;

// Starts no measurement; that takes a call to startMonitoring.
QCoro::Task<void> NetworkInfoService::init() {
    _logger.log(QStringLiteral("✅ NetworkInfoService initialized"), kTag, LogLevel::success);
    co_return;
}

void NetworkInfoService::startMonitoring() {
    if (_disposed) {
        // Nothing could be published any more; measuring every two seconds would only cost.
        return;
    }
    // Dropping the old timer first makes a second call restart the period instead of leaving two
    // timers ticking.
    _timer.reset();
    _timer = std::make_unique<QTimer>();
    // The interval is read only here, so a change to _interval takes effect at the next start.
    _timer->setInterval(_interval);
    connect(_timer.get(), &QTimer::timeout, this, &NetworkInfoService::_onTick);
    _timer->start();
    // The interval in use, in the unit that states it exactly.
    const qint64 ms = _interval.count();
    // 2000 ms is written as "2s", while 1500 ms leaves a remainder and stays "1500ms".
    const QString interval =
        ms % 1000 == 0 ? QString::number(ms / 1000) + QLatin1Char('s') : QString::number(ms) + QStringLiteral("ms");
    _logger.log(QStringLiteral("🔍 Network monitoring started (interval: %1)").arg(interval), kTag, LogLevel::info);
}

void NetworkInfoService::_onTick() {
    if (_measuring) {
        return;
    }
    // Set before the coroutine starts: if a measurement ended without suspending, setting the flag
    // afterwards would leave it on and block every later tick.
    _measuring = true;
    // The service is passed as an argument, not captured: arguments are kept in the coroutine's
    // frame, while captures belong to the lambda object, which is gone once this statement ends.
    startDetached([](NetworkInfoService& service) -> QCoro::Task<void> {
        const QPointer self(&service);
        // Cleared also when the measurement fails; not when the service has gone with it.
        const auto done = qScopeGuard([self] {
            if (self) {
                self->_measuring = false;
            }
        });
        co_await service._checkAndEmit();
    }(*this));
}

// Only the timer goes. _lastPublished stays, so after a restart an unchanged network publishes
// nothing.
void NetworkInfoService::stopMonitoring() {
    _timer.reset();
    _logger.log(QStringLiteral("⏹️ Network monitoring stopped"), kTag, LogLevel::info);
}

void NetworkInfoService::dispose() {
    if (_disposed) {
        return;
    }
    stopMonitoring();
    // Set before the signal, so a slot that calls startMonitoring or dispose in response returns
    // at once.
    _disposed = true;
    emit networkInfoStreamClosed();
}

QCoro::Task<NetworkInfo> NetworkInfoService::getNetworkInfo() {
    const QPointer self(this);
    const std::optional<IpAndInterface> chosen = co_await _getLocalIpAndInterface();
    ensureAlive(self);
    const VpnInfo vpnInfo = co_await _vpnService.checkVpnStatus();
    ensureAlive(self);

    // Stays absent without an address, and for adapters whose MAC is not wanted. "enp3s0" passes
    // the Ethernet test and is looked up; "wlp3s0" passes only the WiFi test and is not. A name
    // that none of the four tests matches is looked up too.
    std::optional<QString> macAddress;
    if (chosen) {
        const QString lowerName = chosen->second.toLower();
        // A WLAN adapter counts as Ethernet here (the name contains "lan"), so its MAC is looked up.
        const bool wantsMac =
            _isEthernetInterface(lowerName) ||
            (!_isWifiInterface(lowerName) && !_isVpnInterface(lowerName) && !_isVirtualInterface(lowerName));
        if (wantsMac) {
            macAddress = co_await getMacAddress(chosen->first);
            ensureAlive(self);
        }
    }
    co_return NetworkInfo{chosen ? std::optional<QString>(chosen->first) : std::nullopt, macAddress, vpnInfo};
}

// Handles only what escapes _getMacFromPlatform, which itself turns a failed query into an absent
// value without logging. An absent ip is passed on as it is.
QCoro::Task<std::optional<QString>> NetworkInfoService::getMacAddress(std::optional<QString> ip) {
    const QPointer self(this);
    std::exception_ptr failure;
    try {
        // This path needs no ensureAlive, because the result is returned without touching the
        // service; getNetworkInfo makes its own check after the await.
        co_return co_await _getMacFromPlatform(std::move(ip));
    } catch (const ContextGone&) {
        // The service is gone, so the logging below would use a destroyed object; rethrowing ends
        // the callers too.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    ensureAlive(self);
    _logger.log(QStringLiteral("❌ Error getting MAC: ") + keystal::errorText(failure), kTag, LogLevel::error);
    co_return std::nullopt;
}

// Returns the address first and the interface name second. Absent means either that nothing
// suitable was found or that the look-up failed; only the failure is logged.
QCoro::Task<std::optional<NetworkInfoService::IpAndInterface>> NetworkInfoService::_getLocalIpAndInterface() {
    const QPointer self(this);
    std::exception_ptr failure;
    try {
        // Read once, before the route query, so the route check and the scan judge the same list.
        // An address that appears during the query is not seen until the next measurement.
        const std::vector<NetworkInterfaceEntry> interfaces = platform::NetworkInterfaces::current().list();

        // Every interface counts here, VPN and virtual ones too: the route may run over any of them.
        QHash<QString, QString> interfaceByAddress;
        for (const NetworkInterfaceEntry& entry : interfaces) {
            for (const InterfaceAddress& address : entry.addresses) {
                if (address.isIpv4() && !address.isLoopback) {
                    // If two interfaces list the same address, the later one replaces the earlier.
                    interfaceByAddress.insert(address.text, entry.name);
                }
            }
        }

        const std::optional<QString> activeIp = co_await _getActiveInternetIp();
        ensureAlive(self);
        // A route address that no interface lists is not used, since there would be no interface
        // name to go with it; the scan below then decides.
        if (activeIp && interfaceByAddress.contains(*activeIp)) {
            const QString name = interfaceByAddress.value(*activeIp);
            // Pairing over a VPN's address would fail once the VPN drops, so the scan decides instead.
            if (!_isVpnInterface(name.toLower())) {
                _logger.log(QStringLiteral("✅ Active internet: ") + name + QStringLiteral(" -> ") + *activeIp, kTag,
                            LogLevel::info);
                co_return IpAndInterface{*activeIp, name};
            }
        }

        std::optional<IpAndInterface> ethernet;
        std::optional<IpAndInterface> wifi;
        for (const NetworkInterfaceEntry& entry : interfaces) {
            const QString lowerName = entry.name.toLower();
            // Must come before the kind tests: "vethernet (wsl)" also contains "ethernet" and
            // would otherwise be taken for a real Ethernet adapter.
            if (_isVpnInterface(lowerName) || _isVirtualInterface(lowerName)) {
                continue;
            }
            for (const InterfaceAddress& address : entry.addresses) {
                // The scan accepts private addresses only, while the route check above sets no
                // such limit.
                if (!address.isIpv4() || address.isLoopback || _isLinkLocalIp(address.text) ||
                    _isVirtualIp(address.text) || !VpnService::isStandardPrivateIp(address.text)) {
                    continue;
                }
                // The first address of each kind wins. The Ethernet test comes first, so "wlan0",
                // which contains "lan", fills the Ethernet place if that is still free, and the
                // WiFi place otherwise.
                if (_isEthernetInterface(lowerName) && !ethernet) {
                    ethernet = IpAndInterface{address.text, entry.name};
                } else if (_isWifiInterface(lowerName) && !wifi) {
                    wifi = IpAndInterface{address.text, entry.name};
                }
            }
        }
        if (ethernet) {
            _logger.log(
                QStringLiteral("✅ Fallback (Ethernet): ") + ethernet->second + QStringLiteral(" -> ") + ethernet->first,
                kTag, LogLevel::info);
            co_return ethernet;
        }
        if (wifi) {
            _logger.log(QStringLiteral("✅ Fallback (WiFi): ") + wifi->second + QStringLiteral(" -> ") + wifi->first,
                        kTag, LogLevel::info);
            co_return wifi;
        }
        co_return std::nullopt;
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    ensureAlive(self);
    _logger.log(QStringLiteral("❌ Error getting IP: ") + keystal::errorText(failure), kTag, LogLevel::error);
    co_return std::nullopt;
}

// A failed route query is already handled in _getActiveIpFromPlatform. What could still arrive
// here is an exception from outside its try block, such as one thrown by
// NetworkQueries::current().
QCoro::Task<std::optional<QString>> NetworkInfoService::_getActiveInternetIp() {
    const QPointer self(this);
    std::exception_ptr failure;
    try {
        co_return co_await _getActiveIpFromPlatform();
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    ensureAlive(self);
    _logger.log(QStringLiteral("⚠️ Error detecting active IP: ") + keystal::errorText(failure), kTag,
                LogLevel::warning);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NetworkInfoService::_getActiveIpFromPlatform() {
    const QPointer self(this);
    platform::NetworkQueries& queries = platform::NetworkQueries::current();
    std::optional<QString> answer;
    std::exception_ptr failure;
    try {
        answer = co_await queries.defaultRouteAddress();
    } catch (...) {
        // Takes every exception, ContextGone included; the ensureAlive that follows decides
        // whether the service is still there to log it.
        failure = std::current_exception();
    }
    ensureAlive(self);
    if (failure) {
        _logger.log(QStringLiteral("⚠️ ") + queries.osName() + QStringLiteral(" route detection failed: ") +
                        keystal::errorText(failure),
                    kTag, LogLevel::warning);
        co_return std::nullopt;
    }
    if (!answer) {
        co_return std::nullopt;
    }
    const QString address = answer->trimmed();
    // A 169.254 address is one the PC gave itself without a DHCP server, so it does not lead to
    // the internet. Returning absent sends the caller on to the scan.
    if (address.isEmpty() || address.startsWith(QLatin1String("169.254"))) {
        co_return std::nullopt;
    }
    _logger.log(QStringLiteral("🌐 Internet active on: ") + address, kTag, LogLevel::info);
    co_return address;
}

QCoro::Task<std::optional<QString>> NetworkInfoService::_getMacFromPlatform(std::optional<QString> ip) {
    std::optional<QString> answer;
    try {
        answer = co_await platform::NetworkQueries::current().adapterMacAddress(std::move(ip));
    } catch (...) {
        // No MAC is no news worth a line: the address still pairs without it.
        co_return std::nullopt;
    }
    if (!answer) {
        co_return std::nullopt;
    }
    co_return _normalizeMac(*answer);
}

QCoro::Task<void> NetworkInfoService::_checkAndEmit() {
    const QPointer self(this);
    const NetworkInfo info = co_await getNetworkInfo();
    ensureAlive(self);
    // dispose() may have run while the measurement was awaited, hence the check here and not at
    // the start. The first record always differs, because _lastPublished is still empty.
    if (_disposed || info == _lastPublished) {
        co_return;
    }
    // Stored before the signal, so a slot that reads lastPublished() gets the new record; the old
    // one is kept for the log lines.
    const std::optional<NetworkInfo> previous = std::exchange(_lastPublished, info);
    emit networkInfoStream(info);
    // A slot may have destroyed the service, and _logChanges needs its logger.
    ensureAlive(self);
    _logChanges(previous, info);
}

void NetworkInfoService::_logChanges(const std::optional<NetworkInfo>& previous, const NetworkInfo& current) {
    // An absent previous record has every field absent, and its VPN is neither on nor off.
    const std::optional<QString> previousIp = previous ? previous->ipAddress : std::nullopt;
    const std::optional<QString> previousMac = previous ? previous->macAddress : std::nullopt;
    const std::optional<bool> previousVpnActive =
        previous ? std::optional<bool>(previous->vpnInfo.isActive) : std::nullopt;

    // A first record without an address logs nothing here, since absent equals absent; "Network
    // disconnected" needs an earlier address.
    if (current.ipAddress != previousIp) {
        if (current.ipAddress) {
            _logger.log(QStringLiteral("🌐 IP changed: ") + *current.ipAddress, kTag, LogLevel::info);
        } else {
            _logger.log(QStringLiteral("🌐 Network disconnected"), kTag, LogLevel::warning);
        }
    }
    if (current.macAddress != previousMac) {
        if (current.macAddress) {
            _logger.log(QStringLiteral("🔗 MAC changed: ") + *current.macAddress, kTag, LogLevel::info);
        } else {
            _logger.log(QStringLiteral("🔗 MAC not available"), kTag, LogLevel::warning);
        }
    }
    // An absent previous state equals neither true nor false, so the first record always logs the
    // VPN state, even if that is "VPN disconnected".
    if (previousVpnActive != current.vpnInfo.isActive) {
        if (current.vpnInfo.isActive) {
            _logger.log(QStringLiteral("🔒 VPN connected: ") + current.vpnInfo.vpnType.value_or(QStringLiteral("null")) +
                            QStringLiteral(" (") + current.vpnInfo.ipAddress.value_or(QStringLiteral("null")) +
                            QStringLiteral(")"),
                        kTag, LogLevel::info);
        } else {
            _logger.log(QStringLiteral("🔓 VPN disconnected"), kTag, LogLevel::info);
        }
    }
}

bool NetworkInfoService::_isVirtualInterface(const QString& lowerName) {
    return containsAny(lowerName, {"vmware", "vmnet", "vbox", "virtualbox", "hyper-v", "vethernet", "docker", "wsl",
                                   "loopback", "bluetooth", "tunnel", "isatap", "teredo", "6to4"});
}

bool NetworkInfoService::_isVpnInterface(const QString& name) {
    return VpnService::matchesVpnName(name);
}

bool NetworkInfoService::_isWifiInterface(const QString& lowerName) {
    return containsAny(lowerName, {"wifi", "wi-fi", "wireless", "wlan", "wlp"});
}

// These short patterns overlap with other kinds: "lan" matches "wlan0" and "eth" matches
// "vethernet". The result therefore depends on which tests a caller makes first.
bool NetworkInfoService::_isEthernetInterface(const QString& lowerName) {
    return containsAny(lowerName, {"ethernet", "eth", "enp", "ens", "eno", "enx", "lan"});
}

bool NetworkInfoService::_isLinkLocalIp(const QString& ip) {
    const QStringList parts = ip.split(QLatin1Char('.'));
    return parts.size() == 4 && parts[0] == QLatin1String("169") && parts[1] == QLatin1String("254");
}

bool NetworkInfoService::_isVirtualIp(const QString& ip) {
    const QStringList parts = ip.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return false;
    }
    return partValue(parts[0]) == 192 && partValue(parts[1]) == 168 && partValue(parts[3]) == 1 &&
           partValue(parts[2]) > 2;
}

std::optional<QString> NetworkInfoService::_normalizeMac(const QString& answer) {
    static const QRegularExpression sixGroups(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$"));
    // Upper-casing has to precede the match, as the pattern knows only A to F. "0a-1b-2c-3d-4e-5f"
    // becomes "0A:1B:2C:3D:4E:5F"; groups separated by dots, or not at all, are refused.
    const QString mac = answer.trimmed().toUpper().replace(QLatin1Char('-'), QLatin1Char(':'));
    if (mac.isEmpty() || !sixGroups.match(mac).hasMatch()) {
        return std::nullopt;
    }
    return mac;
}

}  // namespace sopora
