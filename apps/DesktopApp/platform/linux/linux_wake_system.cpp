#include "platform/linux/linux_wake_system.hpp"

#include "keystal/util/error_text.hpp"
#include "platform/linux/network_manager_wake.hpp"
#include "platform/process_runner.hpp"
#include "platform/worker.hpp"

#include <QRegularExpression>

#include <utility>

namespace sopora::platform {

namespace {

// pkexec's own exit codes: the user dismissed the prompt, or polkit did not allow it.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// The workers' lambdas are made outside the coroutines: GCC 12 miscompiles a lambda in a coroutine that captures
// the coroutine's parameters or locals by copy (the copy is freed twice).
QFuture<wake::Facts> readOnWorker(const LinuxWakeSystem& system, const wake::AdapterHint& hint) {
    wake::Facts unread;
    unread.mac = hint.mac;
    unread.ipv4 = hint.ipv4;
    return onWorker<wake::Facts>([&system, hint] { return system.readNow(hint); }, unread);
}

QFuture<WakeFixResult> setMagicOnWorker(const QString& address, const QString& interfaceName, bool magic) {
    return onWorker<WakeFixResult>(
        [address, interfaceName, magic] { return NetworkManagerWake::setMagic(address, interfaceName, magic); },
        WakeFixResult{.error = QStringLiteral("NetworkManager could not be asked")});
}

}  // namespace

const QString LinuxWakeSystem::kLinkFolder = QStringLiteral("/etc/systemd/network");

namespace {

// The .link file's text as printf's format, the MAC as its one "%s": one line, so the whole script is one argument
// line, and only the validated MAC is data.
QString linkFormat() {
    return LinuxWakeSystem::linkFileText(QStringLiteral("%s")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

}  // namespace

// $1 the MAC, $2 the .link file's path, $3 the interface, $4 the device's power/wakeup or "" to leave it alone.
const QString LinuxWakeSystem::kEnableScript =
    QStringLiteral(
        "set -e; umask 022; printf '%1' \"$1\" > \"$2\"; ethtool -s \"$3\" wol g; "
        "if [ -n \"$4\" ]; then printf enabled > \"$4\"; fi")
        .arg(linkFormat());

// $1 the .link file's path, $2 the interface.
const QString LinuxWakeSystem::kUndoScript = QStringLiteral("set -e; rm -f \"$1\"; ethtool -s \"$2\" wol d");

LinuxWakeSystem::LinuxWakeSystem(CoreRead coreRead, std::function<QString()> busAddress)
    : _coreRead(coreRead ? std::move(coreRead) : CoreRead(&wake::readFacts)),
      _busAddress(busAddress ? std::move(busAddress)
                             : std::function<QString()>(&NetworkManagerWake::systemBusAddress)) {}

wake::Facts LinuxWakeSystem::readNow(const wake::AdapterHint& hint) const {
    wake::Facts facts = _coreRead(hint);
    if (!facts.adapterFound || facts.interfaceName.empty()) {
        return facts;
    }
    const std::optional<NetworkManagerWake::Stored> stored =
        NetworkManagerWake::read(_busAddress(), fromStd(facts.interfaceName));
    if (!stored) {
        // No bus, no NetworkManager, or a device it does not know: the .link answer stands.
        return facts;
    }
    facts.managedByNetworkManager = stored->managed;
    if (!stored->managed || stored->connectionPath.isEmpty()) {
        return facts;
    }
    const unsigned bits = stored->wakeOnLan.value_or(NetworkManagerWake::kDefault);
    if ((bits & NetworkManagerWake::kIgnore) != 0) {
        // NetworkManager leaves the flag alone: whatever else sets it at boot decides.
        return facts;
    }
    facts.persistent = (bits & NetworkManagerWake::kMagic) != 0;
    facts.persistenceSource = "NetworkManager";
    return facts;
}

QCoro::Task<wake::Facts> LinuxWakeSystem::read(wake::AdapterHint hint) {
    const QFuture<wake::Facts> facts = readOnWorker(*this, hint);
    co_return co_await facts;
}

QCoro::Task<WakeFixResult> LinuxWakeSystem::apply(wake::FixId fix, wake::Facts facts, bool undo) {
    if (fix != wake::FixId::enableMagicPacket) {
        co_return WakeFixResult{.error = QStringLiteral("fast startup is a Windows setting")};
    }
    if (!validInterfaceName(fromStd(facts.interfaceName))) {
        co_return WakeFixResult{.error = QStringLiteral("the adapter's name cannot be used safely")};
    }
    if (facts.managedByNetworkManager.value_or(false)) {
        const QFuture<WakeFixResult> result = setMagicOnWorker(_busAddress(), fromStd(facts.interfaceName), !undo);
        co_return co_await result;
    }
    co_return co_await _applyWithPkexec(std::move(facts), undo);
}

QCoro::Task<WakeFixResult> LinuxWakeSystem::_applyWithPkexec(wake::Facts facts, bool undo) {
    QString error;
    const std::optional<QStringList> arguments = pkexecArguments(facts, undo, &error);
    if (!arguments) {
        co_return WakeFixResult{.error = error};
    }
    ProcessResult result;
    try {
        result = co_await ProcessRunner::current().run(QStringLiteral("pkexec"), *arguments);
    } catch (...) {
        co_return WakeFixResult{.error = keystal::errorText(std::current_exception())};
    }
    if (result.crashed || result.exitCode != 0) {
        const bool refused =
            !result.crashed && (result.exitCode == kPkexecDismissed || result.exitCode == kPkexecNotAuthorized);
        const QString detail = QString::fromLocal8Bit(result.standardError).trimmed();
        co_return WakeFixResult{.error = refused
                                             ? QStringLiteral("the administrator's permission was not given")
                                             : QStringLiteral("the change failed (exit code %1)%2")
                                                   .arg(result.exitCode)
                                                   .arg(detail.isEmpty() ? QString() : QStringLiteral(": ") + detail)};
    }
    const QString mac = *normalizedMac(fromStd(facts.mac));
    const QString interfaceName = fromStd(facts.interfaceName);
    if (undo) {
        co_return WakeFixResult{.done = true,
                                .changed = QStringLiteral("%1 removed; wake on magic packet off for %2 now")
                                               .arg(linkFilePath(mac), interfaceName)};
    }
    QString changed = QStringLiteral("%1 written (WakeOnLan=magic); wake on magic packet on for %2 now")
                          .arg(linkFilePath(mac), interfaceName);
    if (facts.deviceWakeEnabled == false) {
        changed += QStringLiteral("; the device's power/wakeup enabled");
    }
    co_return WakeFixResult{.done = true, .changed = changed};
}

bool LinuxWakeSystem::validInterfaceName(const QString& name) {
    // Anchored as a whole: "$" alone would let a final newline through.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_@][A-Za-z0-9_.@-]{0,14}")));
    return pattern.match(name).hasMatch();
}

std::optional<QString> LinuxWakeSystem::normalizedMac(const QString& mac) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(\\1[0-9A-Fa-f]{2}){4}")));
    if (!pattern.match(mac).hasMatch()) {
        return std::nullopt;
    }
    QString normalized = mac.toLower();
    normalized.replace(QLatin1Char('-'), QLatin1Char(':'));
    if (normalized == QStringLiteral("00:00:00:00:00:00")) {
        return std::nullopt;
    }
    return normalized;
}

QString LinuxWakeSystem::linkFilePath(const QString& normalizedMac) {
    return kLinkFolder + QStringLiteral("/50-sopora-wol-") + QString(normalizedMac).remove(QLatin1Char(':')) +
           QStringLiteral(".link");
}

QString LinuxWakeSystem::linkFileText(const QString& normalizedMac) {
    // The first .link file that matches a device is the only one used, so the name policies of Debian's
    // 99-default.link come along: without them the interface would lose its predictable name at the next boot.
    return QStringLiteral(
               "# Written by Sopora: wake on magic packet for this adapter, at every boot.\n"
               "[Match]\n"
               "MACAddress=%1\n"
               "\n"
               "[Link]\n"
               "WakeOnLan=magic\n"
               "NamePolicy=keep kernel database onboard slot path\n"
               "AlternativeNamesPolicy=database onboard slot path\n"
               "MACAddressPolicy=persistent\n")
        .arg(normalizedMac);
}

std::optional<QStringList> LinuxWakeSystem::pkexecArguments(const wake::Facts& facts, bool undo, QString* error) {
    const QString interfaceName = fromStd(facts.interfaceName);
    if (!validInterfaceName(interfaceName)) {
        *error = QStringLiteral("the adapter's name cannot be used safely");
        return std::nullopt;
    }
    const std::optional<QString> mac = normalizedMac(fromStd(facts.mac));
    if (!mac) {
        *error = QStringLiteral("the adapter has no usable MAC address");
        return std::nullopt;
    }
    const QString script = undo ? kUndoScript : kEnableScript;
    // "$0" of the script: the name its errors are reported under.
    QStringList arguments{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sopora-wake")};
    if (undo) {
        arguments << linkFilePath(*mac) << interfaceName;
    } else {
        const QString wakeup = facts.deviceWakeEnabled == false
                                   ? QStringLiteral("/sys/class/net/%1/device/power/wakeup").arg(interfaceName)
                                   : QString();
        arguments << *mac << linkFilePath(*mac) << interfaceName << wakeup;
    }
    return arguments;
}

}  // namespace sopora::platform
