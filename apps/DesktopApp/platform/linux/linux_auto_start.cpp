/*
 * Sets up two kinds of start on Linux: an autostart entry for the desktop app, written directly as
 * the user, and a systemd unit for the standalone server, installed and enabled through pkexec.
 * Creating the server's start checks the service user, copies the unit from a temporary file,
 * enables it and then opens the active firewall to the local subnets. The resulting FirewallRule
 * is not kept here: the caller has to hand it back to move or remove it. Commands run one after
 * another through the current ProcessRunner, and their exit codes decide how each sequence goes
 * on.
 */
#include "platform/linux/linux_auto_start.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/host_system.hpp"
#include "platform/process_runner.hpp"
#include "server_unit_template.hpp"
#include "sopora/protocol/server_files.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace sopora::platform {

namespace {

const QString kTag = QStringLiteral("AutoStartService");
// The system user the unit runs the server as; the package creates it.
const QString kServiceUser = QStringLiteral("_sopora");

// Unit files are read line by line, so a line break inside a path would end its setting and start
// another. createServerTask refuses such paths before it builds the unit.
bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return true;
        }
    }
    return false;
}

// One argument of an Exec line: quoted, with the characters the desktop entry format reserves inside quotes
// escaped, then the value-level escaping of backslashes and the doubling of field-code percent signs.
QString execArgument(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // Has to follow the loop above, so that the backslashes added there are doubled too: a$b
    // becomes a\$b inside the quotes and a\\$b in the file, and a single backslash ends as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

// A double-quoted word of a systemd unit line: backslash escapes, and "%" doubled so no specifier is expanded.
QString unitWord(const QString& word) {
    QString quoted;
    for (const QChar c : word) {
        if (c == u'"' || c == u'\\') {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Takes its arguments by value, so the coroutine's frame owns them while it is suspended and does
// not depend on the caller's objects.
QCoro::Task<ProcessResult> run(QString program, QStringList arguments) {
    co_return co_await ProcessRunner::current().run(std::move(program), std::move(arguments));
}

// A crash counts as failure whatever exit code was recorded with it.
bool succeeded(const ProcessResult& result) {
    return !result.crashed && result.exitCode == 0;
}

// ENABLED=yes in ufw's configuration: the firewall is switched on.
bool ufwEnabledInConfig(const QString& path) {
    QFile config(path);
    // A missing or unreadable file counts as switched off, so a machine without ufw gets no rule.
    if (!config.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The multiline option lets the setting stand on any line. ENABLED="yes" and enabled=YES both
    // match; "# ENABLED=yes" does not, as only white space may come before the name.
    static const QRegularExpression enabled(
        QStringLiteral(R"(^\s*ENABLED\s*=\s*"?yes"?\s*$)"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    return enabled.match(QString::fromUtf8(config.readAll())).hasMatch();
}

// The family is fixed to ipv4, which fits hostSubnets(), as that lists IPv4 networks only. Adding
// and removing must both use this text, because firewalld finds a rule to remove by its content.
QString richRule(const QString& source, const QString& port) {
    return QStringLiteral(R"(rule family="ipv4" source address="%1" port port="%2" protocol="tcp" accept)")
        .arg(source, port);
}

}  // namespace

const QString LinuxAutoStart::kDesktopFileName = QStringLiteral("sopora_desktop.desktop");
const QString LinuxAutoStart::kUnitName = QStringLiteral("sopora-server.service");
const QString LinuxAutoStart::kUnitPath = QStringLiteral("/etc/systemd/system/sopora-server.service");

const QString LinuxAutoStart::kUfwConfigPath = QStringLiteral("/etc/ufw/ufw.conf");
// Attached to ufw rules when they are added; deletion names a rule by protocol, source and port
// and leaves this out.
const QString LinuxAutoStart::kRuleComment = QStringLiteral("Sopora Server");

// An empty function selects hostSubnets(); passing one, or another configuration path, replaces
// what would be read from the real machine.
LinuxAutoStart::LinuxAutoStart(keystal::LoggerService& logger, std::function<QStringList()> localSubnets,
                               QString ufwConfigPath)
    : _logger(logger),
      _localSubnets(localSubnets ? std::move(localSubnets) : std::function<QStringList()>(&hostSubnets)),
      _ufwConfigPath(std::move(ufwConfigPath)) {}

bool LinuxAutoStart::isPackagedInstallation(const QString&) const {
    return false;
}

// Tests for the file alone and does not read it, so an entry that names another executable also
// answers true.
QCoro::Task<bool> LinuxAutoStart::guiEntryExists() {
    co_return QFileInfo::exists(desktopFilePath());
}

QCoro::Task<bool> LinuxAutoStart::addGuiEntry(const QString& executablePath) {
    const QString path = desktopFilePath();
    // mkpath also succeeds when the folder is already there, so only a real failure throws.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        throw std::runtime_error(QStringLiteral("cannot create the folder of %1").arg(path).toStdString());
    }
    const QByteArray text = desktopEntry(executablePath).toUtf8();
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves an earlier entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    }
    co_return true;
}

// QFile::remove answers false for a missing file as well as for one that cannot be deleted, so
// false does not tell the two apart.
QCoro::Task<bool> LinuxAutoStart::removeGuiEntry() {
    co_return QFile::remove(desktopFilePath());
}

QCoro::Task<void> LinuxAutoStart::removeOldGuiEntries() {
    // No earlier version used another name here; the current entry is rewritten in place.
    co_return;
}

// The exit code carries the answer: is-enabled returns zero for an enabled unit and another code
// for a disabled or unknown one. It tells nothing about whether the server is running now.
QCoro::Task<bool> LinuxAutoStart::serverTaskExists() {
    const QStringList arguments{QStringLiteral("is-enabled"), kUnitName};
    const ProcessResult result = co_await run(QStringLiteral("systemctl"), arguments);
    co_return succeeded(result);
}

// A refused step or an exception ends in a log line and an empty outcome instead of reaching the
// caller. A firewall that refuses the rule does not undo the start: created is then true and rule
// is empty.
QCoro::Task<ServerTaskOutcome> LinuxAutoStart::createServerTask(QString serverPath, int port) {
    QString failure;
    try {
        // Not set and empty are treated alike: unitText then leaves the template's own PROGRAMDATA
        // line as it is.
        const QString programData =
            HostSystem::current().environmentVariable(QStringLiteral("PROGRAMDATA")).value_or(QString());
        if (hasControlCharacter(serverPath) || hasControlCharacter(programData)) {
            throw std::runtime_error("the server path cannot be written into a unit file");
        }
        // The unit runs the server as the system user the Sopora package creates, together with the polkit rule
        // that lets it act; without them the unit could be enabled yet never start.
        const QStringList user{QStringLiteral("passwd"), kServiceUser};
        // getent exits with a non-zero code for an unknown user. Asking before the first pkexec
        // spares the user a password prompt for a start that could not work.
        if (!succeeded(co_await run(QStringLiteral("getent"), user))) {
            _logger.log(QStringLiteral("⚠️ Failed to create startup task: the system user ") + kServiceUser +
                            QStringLiteral(" is missing; install the sopora package first"),
                        kTag, keystal::LogLevel::warning);
            co_return ServerTaskOutcome{};
        }
        // A private file of unique name: a fixed name in the shared temporary folder could be planted by
        // another user before it is copied into the system's unit folder.
        QTemporaryFile unitFile(QDir::tempPath() + QStringLiteral("/sopora-server-XXXXXX.service"));
        const QByteArray text = unitText(serverPath, programData).toUtf8();
        // open() creates the file under its unique name. flush() is needed because install, a
        // separate process, reads the file by that name while this object still holds it open;
        // text left in the buffer would be missing from the copy. The object must also live until
        // install has finished, since its destructor deletes the file.
        if (!unitFile.open() || unitFile.write(text) != text.size() || !unitFile.flush()) {
            throw std::runtime_error(
                QStringLiteral("cannot write %1: %2").arg(unitFile.fileName(), unitFile.errorString()).toStdString());
        }
        // install(1) copies it as root with fixed permissions, so the unit stays writable by root alone.
        const QStringList install{QStringLiteral("install"), QStringLiteral("-m"), QStringLiteral("0644"),
                                  unitFile.fileName(), kUnitPath};
        ProcessResult result = co_await run(QStringLiteral("pkexec"), install);
        // Enabling waits for a successful copy, or it could enable an older unit left at that
        // path. result holds whichever step ran last, so the one check below covers both and logs
        // the error of the step that failed.
        if (succeeded(result)) {
            // enable alone arranges the start at the next boot; it does not start the server now.
            const QStringList enable{QStringLiteral("systemctl"), QStringLiteral("enable"), kUnitName};
            result = co_await run(QStringLiteral("pkexec"), enable);
        }
        if (!succeeded(result)) {
            _logger.log(
                QStringLiteral("⚠️ Failed to create startup task: ") + QString::fromLocal8Bit(result.standardError),
                kTag, keystal::LogLevel::warning);
            co_return ServerTaskOutcome{};
        }
        _logger.log(QStringLiteral("✅ Startup service ") + kUnitName + QStringLiteral(" enabled"), kTag,
                    keystal::LogLevel::success);
        // Done last, so that no port is opened for a server whose boot start could not be
        // registered.
        const std::optional<FirewallRule> rule = co_await _openFirewall(port);
        co_return ServerTaskOutcome{.created = true, .rule = rule};
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("⚠️ Error creating startup task: ") + failure, kTag, keystal::LogLevel::warning);
    co_return ServerTaskOutcome{};
}

// Disables the unit but leaves its file at kUnitPath, where a later createServerTask overwrites
// it. The result speaks for the boot start alone: a firewall rule that will not go is logged and
// does not change it.
QCoro::Task<bool> LinuxAutoStart::removeServerTask(std::optional<FirewallRule> rule) {
    const QStringList disable{QStringLiteral("systemctl"), QStringLiteral("disable"), kUnitName};
    const bool removed = succeeded(co_await run(QStringLiteral("pkexec"), disable));
    if (rule) {
        const bool closed = co_await _changeRule(*rule, false);
        if (!closed) {
            _logger.log(QStringLiteral("⚠️ The firewall rule for TCP port %1 could not be removed").arg(rule->port),
                        kTag, keystal::LogLevel::warning);
        }
    }
    co_return removed;
}

QCoro::Task<std::optional<FirewallRule>> LinuxAutoStart::moveFirewallRule(QString, FirewallRule rule, int port) {
    // The new rule first: a failure then leaves the phones their old way in rather than none.
    const std::optional<FirewallRule> opened = co_await _openFirewall(port);
    // No rule comes back for a failed change, but also when no firewall is active now; in both
    // cases the old rule is left untouched.
    if (!opened) {
        co_return std::nullopt;
    }
    // The old rule is removed from the firewall recorded in it, while the new one went to
    // whichever is active now, so the two may differ. If removal fails, the new rule is still
    // returned, as it is the one that admits phones on the new port.
    const bool closed = co_await _changeRule(rule, false);
    if (!closed) {
        _logger.log(QStringLiteral("⚠️ The firewall rule for TCP port %1 could not be removed").arg(rule.port),
                    kTag, keystal::LogLevel::warning);
    }
    co_return opened;
}

// Answers "firewalld", "ufw" or an empty text for neither; firewalld is asked first and wins if
// both are active. The names end up in FirewallRule and are compared in _changeRule, so a change
// here has to be made there too.
QCoro::Task<QString> LinuxAutoStart::_activeFirewall() {
    const QString firewalldName = QStringLiteral("firewalld");
    const QString ufwName = QStringLiteral("ufw");
    const QStringList state{QStringLiteral("--state")};
    const ProcessResult firewalld = co_await run(QStringLiteral("firewall-cmd"), state);
    // The output ends with a line break, so it is trimmed before the comparison.
    if (succeeded(firewalld) && firewalld.standardOutput.trimmed() == "running") {
        co_return firewalldName;
    }
    // "ufw status" answers only root; its configuration file, readable by all, says whether it is enabled.
    const QStringList status{QStringLiteral("status")};
    const ProcessResult ufw = co_await run(ufwName, status);
    bool active = false;
    if (succeeded(ufw)) {
        // "Status: inactive" does not contain this text, so a switched-off ufw is not mistaken for
        // an active one.
        active = ufw.standardOutput.contains("Status: active");
    } else {
        active = ufwEnabledInConfig(_ufwConfigPath);
    }
    co_return active ? ufwName : QString();
}

// Returns the rule it added, or nothing when no firewall is active, no local subnet is found or
// the change is refused. The last two are logged as warnings; the first is a normal state and
// passes silently.
QCoro::Task<std::optional<FirewallRule>> LinuxAutoStart::_openFirewall(int port) {
    const QString firewall = co_await _activeFirewall();
    if (firewall.isEmpty()) {
        co_return std::nullopt;  // nothing turns phones away
    }
    const QStringList sources = _localSubnets();
    if (sources.isEmpty()) {
        _logger.log(
            QStringLiteral("⚠️ No local network found to open TCP port %1 to in %2").arg(port).arg(firewall), kTag,
            keystal::LogLevel::warning);
        co_return std::nullopt;
    }
    // Records the subnets as they are now. Removal has to name the same sources, even if the
    // machine has joined another network by then.
    FirewallRule rule{firewall, port, sources};
    const bool added = co_await _changeRule(rule, true);
    if (!added) {
        _logger.log(QStringLiteral("⚠️ Failed to open TCP port %1 in %2").arg(port).arg(firewall), kTag,
                    keystal::LogLevel::warning);
        co_return std::nullopt;
    }
    _logger.log(QStringLiteral("✅ %1 admits TCP port %2 from %3").arg(firewall).arg(port).arg(sources.join(", ")), kTag,
                keystal::LogLevel::success);
    co_return rule;
}

// Builds the commands for one firewall, then runs them in order through pkexec. For two subnets,
// firewalld takes one change with two rich-rule options and then a reload, while ufw takes one
// command per subnet. Adding and removing work from the same fields of the rule, so removal finds
// what adding made. An unknown firewall name answers false and runs nothing.
QCoro::Task<bool> LinuxAutoStart::_changeRule(FirewallRule target, bool add) {
    const QString port = QString::number(target.port);
    std::vector<QStringList> steps;
    if (target.firewall == u"firewalld") {
        QStringList change{QStringLiteral("firewall-cmd"), QStringLiteral("--permanent")};
        for (const QString& source : target.sources) {
            const QString option = add ? QStringLiteral("--add-rich-rule=") : QStringLiteral("--remove-rich-rule=");
            change << option + richRule(source, port);
        }
        steps.push_back(change);
        // --permanent changes only the stored configuration; the reload brings it into the running
        // firewall.
        steps.push_back({QStringLiteral("firewall-cmd"), QStringLiteral("--reload")});
    } else if (target.firewall == u"ufw") {
        for (const QString& source : target.sources) {
            QStringList change{QStringLiteral("ufw")};
            // ufw expects "delete" in front of the complete rule, so it goes in before "allow".
            if (!add) {
                change << QStringLiteral("delete");
            }
            change << QStringLiteral("allow") << QStringLiteral("proto") << QStringLiteral("tcp")
                   << QStringLiteral("from") << source << QStringLiteral("to") << QStringLiteral("any")
                   << QStringLiteral("port") << port;
            if (add) {
                change << QStringLiteral("comment") << kRuleComment;
            }
            steps.push_back(change);
        }
    } else {
        co_return false;
    }
    for (const QStringList& step : steps) {
        const ProcessResult result = co_await run(QStringLiteral("pkexec"), step);
        // Stopping here keeps the firewalld reload from running after a refused change.
        if (!succeeded(result)) {
            co_return false;
        }
    }
    co_return true;
}

// Lists the IPv4 networks this machine is directly attached to, in CIDR form. Loopback and
// point-to-point links are passed over, the latter being how many VPN tunnels appear. An empty
// list makes _openFirewall give up with a warning.
QStringList LinuxAutoStart::hostSubnets() {
    QStringList subnets;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack) || flags.testFlag(QNetworkInterface::IsPointToPoint)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            const int prefix = entry.prefixLength();
            // A link-local address or a very wide network is no home or office subnet.
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLinkLocal() || prefix < 8 ||
                prefix > 32) {
                continue;
            }
            // The check above leaves a prefix of 8 to 32. For 24, 0xFFFFFFFF >> 24 is 0xFF and its
            // inverse 0xFFFFFF00, so an address ending in .37 becomes a network ending in .0,
            // written with /24. 32 has its own case because shifting a 32-bit value by 32 is
            // undefined.
            const quint32 mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
            const QString subnet =
                QHostAddress(address.toIPv4Address() & mask).toString() + QLatin1Char('/') + QString::number(prefix);
            // Cable and Wi-Fi on the same network give the same subnet twice; a repeat would put
            // the same rule into the firewall change again.
            if (!subnets.contains(subnet)) {
                subnets << subnet;
            }
        }
    }
    return subnets;
}

// Worked out anew on each call, so adding, testing and removing the entry agree only while the
// environment stays the same. XDG_CONFIG_HOME=/x/cfg gives /x/cfg/autostart/ and the file name;
// unset, empty or a relative "cfg" gives .config/autostart/ under HOME.
QString LinuxAutoStart::desktopFilePath() {
    const HostSystem& host = HostSystem::current();
    QString config = host.environmentVariable(QStringLiteral("XDG_CONFIG_HOME")).value_or(QString());
    // The base directory specification ignores a relative value.
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) {
        config =
            host.environmentVariable(QStringLiteral("HOME")).value_or(QDir::homePath()) + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart/") + kDesktopFileName;
}

// The switch stands outside the quoted path, so it reaches the program as an argument of its own.
// The path goes in with a single arg() call, so a percent sign in it is not taken for another
// placeholder.
QString LinuxAutoStart::desktopEntry(const QString& executablePath) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Sopora Desktop\n"
               "Exec=%1 --minimized\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(executablePath));
}

QString LinuxAutoStart::unitText(const QString& serverPath, const QString& programData) {
    QString text = QString::fromUtf8(kServerUnitTemplate);
    text.replace(QStringLiteral("@SERVER_EXEC@"), unitWord(serverPath));
    if (!programData.isEmpty()) {
        // The desktop writes the server's configuration under its own PROGRAMDATA: the service reads it there and
        // may write its log beside it, the one folder outside its state folder it can write to.
        static const QRegularExpression defaultFolder(QStringLiteral("^Environment=PROGRAMDATA=.*$"),
                                                      QRegularExpression::MultilineOption);
        const auto serverFolder =
            protocol::logFolder(std::filesystem::path(programData.toStdU16String()), std::nullopt).value();
        // Each word is quoted as a whole, with the variable's name inside the quotes, so a folder
        // with a blank stays one assignment. The leading "-" tells systemd to ignore the folder if
        // it does not exist; without it a missing folder would keep the service from starting.
        const QString lines = QStringLiteral("Environment=") + unitWord(QStringLiteral("PROGRAMDATA=") + programData) +
                              QStringLiteral("\nReadWritePaths=") +
                              unitWord(QStringLiteral("-") + QString::fromStdU16String(serverFolder.u16string()));
        const QRegularExpressionMatch match = defaultFolder.match(text);
        // The template has to contain this line. Throwing here happens before anything is
        // installed, and createServerTask turns it into a warning and an empty outcome.
        if (!match.hasMatch()) {
            throw std::logic_error("the server's unit names no PROGRAMDATA to replace");
        }
        // Replaced by position: a backslash in the path must not read as a back-reference.
        text.replace(match.capturedStart(), match.capturedLength(), lines);
    }
    return text;
}

}  // namespace sopora::platform
