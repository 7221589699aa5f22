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

QCoro::Task<ProcessResult> run(QString program, QStringList arguments) {
    co_return co_await ProcessRunner::current().run(std::move(program), std::move(arguments));
}

bool succeeded(const ProcessResult& result) {
    return !result.crashed && result.exitCode == 0;
}

}  // namespace

const QString LinuxAutoStart::kDesktopFileName = QStringLiteral("sopora_desktop.desktop");
const QString LinuxAutoStart::kUnitName = QStringLiteral("sopora-server.service");
const QString LinuxAutoStart::kUnitPath = QStringLiteral("/etc/systemd/system/sopora-server.service");

LinuxAutoStart::LinuxAutoStart(keystal::LoggerService& logger) : _logger(logger) {}

bool LinuxAutoStart::isPackagedInstallation(const QString&) const {
    return false;
}

QCoro::Task<bool> LinuxAutoStart::guiEntryExists() {
    co_return QFileInfo::exists(desktopFilePath());
}

QCoro::Task<bool> LinuxAutoStart::addGuiEntry(const QString& executablePath) {
    const QString path = desktopFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        throw std::runtime_error(QStringLiteral("cannot create the folder of %1").arg(path).toStdString());
    }
    const QByteArray text = desktopEntry(executablePath).toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    }
    co_return true;
}

QCoro::Task<bool> LinuxAutoStart::removeGuiEntry() {
    co_return QFile::remove(desktopFilePath());
}

QCoro::Task<void> LinuxAutoStart::removeOldGuiEntries() {
    // No earlier version used another name here; the current entry is rewritten in place.
    co_return;
}

QCoro::Task<bool> LinuxAutoStart::serverTaskExists() {
    const QStringList arguments{QStringLiteral("is-enabled"), kUnitName};
    const ProcessResult result = co_await run(QStringLiteral("systemctl"), arguments);
    co_return succeeded(result);
}

QCoro::Task<bool> LinuxAutoStart::createServerTask(const QString& serverPath) {
    QString failure;
    try {
        const QString programData =
            HostSystem::current().environmentVariable(QStringLiteral("PROGRAMDATA")).value_or(QString());
        if (hasControlCharacter(serverPath) || hasControlCharacter(programData)) {
            throw std::runtime_error("the server path cannot be written into a unit file");
        }
        // The unit runs the server as the system user the Sopora package creates, together with the polkit rule
        // that lets it act; without them the unit could be enabled yet never start.
        const QStringList user{QStringLiteral("passwd"), kServiceUser};
        if (!succeeded(co_await run(QStringLiteral("getent"), user))) {
            _logger.log(QStringLiteral("⚠️ Failed to create startup task: the system user ") + kServiceUser +
                            QStringLiteral(" is missing; install the sopora package first"),
                        kTag, keystal::LogLevel::warning);
            co_return false;
        }
        // A private file of unique name: a fixed name in the shared temporary folder could be planted by
        // another user before it is copied into the system's unit folder.
        QTemporaryFile unitFile(QDir::tempPath() + QStringLiteral("/sopora-server-XXXXXX.service"));
        const QByteArray text = unitText(serverPath, programData).toUtf8();
        if (!unitFile.open() || unitFile.write(text) != text.size() || !unitFile.flush()) {
            throw std::runtime_error(
                QStringLiteral("cannot write %1: %2").arg(unitFile.fileName(), unitFile.errorString()).toStdString());
        }
        // install(1) copies it as root with fixed permissions, so the unit stays writable by root alone.
        const QStringList install{QStringLiteral("install"), QStringLiteral("-m"), QStringLiteral("0644"),
                                  unitFile.fileName(), kUnitPath};
        ProcessResult result = co_await run(QStringLiteral("pkexec"), install);
        if (succeeded(result)) {
            const QStringList enable{QStringLiteral("systemctl"), QStringLiteral("enable"), kUnitName};
            result = co_await run(QStringLiteral("pkexec"), enable);
        }
        if (!succeeded(result)) {
            _logger.log(
                QStringLiteral("⚠️ Failed to create startup task: ") + QString::fromLocal8Bit(result.standardError),
                kTag, keystal::LogLevel::warning);
            co_return false;
        }
        _logger.log(QStringLiteral("✅ Startup service ") + kUnitName + QStringLiteral(" enabled"), kTag,
                    keystal::LogLevel::success);
        co_return true;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("⚠️ Error creating startup task: ") + failure, kTag, keystal::LogLevel::warning);
    co_return false;
}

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
        const QString lines = QStringLiteral("Environment=") + unitWord(QStringLiteral("PROGRAMDATA=") + programData) +
                              QStringLiteral("\nReadWritePaths=") +
                              unitWord(QStringLiteral("-") + QString::fromStdU16String(serverFolder.u16string()));
        const QRegularExpressionMatch match = defaultFolder.match(text);
        if (!match.hasMatch()) {
            throw std::logic_error("the server's unit names no PROGRAMDATA to replace");
        }
        // Replaced by position: a backslash in the path must not read as a back-reference.
        text.replace(match.capturedStart(), match.capturedLength(), lines);
    }
    return text;
}

}  // namespace sopora::platform
