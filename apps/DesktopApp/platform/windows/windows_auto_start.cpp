#include "platform/windows/windows_auto_start.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "platform/process_runner.hpp"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace sopora::platform {

namespace {

const QString kTag = QStringLiteral("AutoStartService");

QCoro::Task<bool> succeeds(QString program, QStringList arguments) {
    const ProcessResult result = co_await ProcessRunner::current().run(std::move(program), std::move(arguments));
    co_return !result.crashed && result.exitCode == 0;
}

QCoro::Task<void> runIgnoringOutcome(QString program, QStringList arguments) {
    co_await ProcessRunner::current().run(std::move(program), std::move(arguments));
}

QStringList deleteArguments(const QString& key, const QString& valueName) {
    return {QStringLiteral("delete"), key, QStringLiteral("/v"), valueName, QStringLiteral("/f")};
}

// The file is declared UTF-16 in its prolog; writing it so (with a byte-order mark) keeps the declaration true.
void writeUtf16File(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    }
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        bytes.append(static_cast<char>(unit & 0xFF));
        bytes.append(static_cast<char>(unit >> 8));
    }
    if (file.write(bytes) != bytes.size()) {
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    }
}

}  // namespace

const QString WindowsAutoStart::kRunKey = QStringLiteral(R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)");
const QString WindowsAutoStart::kApprovalKey =
    QStringLiteral(R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)");
const QString WindowsAutoStart::kValueName = QStringLiteral("sopora_desktop");
const QString WindowsAutoStart::kApprovedData = QStringLiteral("020000000000000000000000");
const QStringList WindowsAutoStart::kOldValueNames{QStringLiteral("Sopora"), QStringLiteral("Sopora Desktop"),
                                                   QStringLiteral("SoporaDesktop"), QStringLiteral("sopora_desktop")};
const QString WindowsAutoStart::kTaskName = QStringLiteral("Sopora Server");
const QString WindowsAutoStart::kTaskFileName = QStringLiteral("sopora_task.xml");

WindowsAutoStart::WindowsAutoStart(keystal::LoggerService& logger) : _logger(logger) {}

bool WindowsAutoStart::isPackagedInstallation(const QString& executablePath) const {
    return executablePath.contains(QStringLiteral("WindowsApps"), Qt::CaseSensitive);
}

QCoro::Task<bool> WindowsAutoStart::guiEntryExists() {
    const QStringList arguments{QStringLiteral("query"), kRunKey, QStringLiteral("/v"), kValueName};
    co_return co_await succeeds(QStringLiteral("reg"), arguments);
}

QCoro::Task<bool> WindowsAutoStart::addGuiEntry(const QString& executablePath) {
    const QString command = QLatin1Char('"') + executablePath + QStringLiteral("\" --minimized");
    const QStringList runValue{QStringLiteral("add"), kRunKey,
                               QStringLiteral("/v"),  kValueName,
                               QStringLiteral("/t"),  QStringLiteral("REG_SZ"),
                               QStringLiteral("/d"),  command,
                               QStringLiteral("/f")};
    const bool added = co_await succeeds(QStringLiteral("reg"), runValue);  // not in the if: see AutoStartService
    if (!added) {
        co_return false;
    }
    // Without the approval value the Run value may stand disabled in the start-up list.
    const QStringList approval{QStringLiteral("add"), kApprovalKey,
                               QStringLiteral("/v"),  kValueName,
                               QStringLiteral("/t"),  QStringLiteral("REG_BINARY"),
                               QStringLiteral("/d"),  kApprovedData,
                               QStringLiteral("/f")};
    co_await runIgnoringOutcome(QStringLiteral("reg"), approval);
    co_return true;
}

QCoro::Task<bool> WindowsAutoStart::removeGuiEntry() {
    const bool deleted = co_await succeeds(QStringLiteral("reg"), deleteArguments(kRunKey, kValueName));
    co_await runIgnoringOutcome(QStringLiteral("reg"), deleteArguments(kApprovalKey, kValueName));
    co_return deleted;
}

QCoro::Task<void> WindowsAutoStart::removeOldGuiEntries() {
    for (const QString& name : kOldValueNames) {
        co_await runIgnoringOutcome(QStringLiteral("reg"), deleteArguments(kRunKey, name));
        co_await runIgnoringOutcome(QStringLiteral("reg"), deleteArguments(kApprovalKey, name));
    }
}

QCoro::Task<bool> WindowsAutoStart::serverTaskExists() {
    const QStringList arguments{QStringLiteral("/Query"), QStringLiteral("/TN"), kTaskName};
    co_return co_await succeeds(QStringLiteral("schtasks"), arguments);
}

QCoro::Task<bool> WindowsAutoStart::createServerTask(const QString& serverPath) {
    const QString taskFile = QDir::tempPath() + QLatin1Char('/') + kTaskFileName;
    QString failure;
    try {
        writeUtf16File(taskFile, taskXml(serverPath));
        std::exception_ptr runError;
        ProcessResult result;
        try {
            const QStringList arguments{QStringLiteral("-Command"),
                                        elevatedCreateCommand(QString(taskFile).replace(u'/', u'\\'))};
            result = co_await ProcessRunner::current().run(QStringLiteral("powershell"), arguments);
        } catch (...) {
            runError = std::current_exception();
        }
        // Removed whether or not PowerShell could run: nothing of this attempt stays behind.
        QFile::remove(taskFile);
        if (runError) {
            std::rethrow_exception(runError);
        }
        if (result.crashed || result.exitCode != 0) {
            _logger.log(
                QStringLiteral("⚠️ Failed to create startup task: ") + QString::fromLocal8Bit(result.standardError),
                kTag, keystal::LogLevel::warning);
            co_return false;
        }
        _logger.log(QStringLiteral("✅ Windows startup task created"), kTag, keystal::LogLevel::success);
        co_return true;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("⚠️ Error creating startup task: ") + failure, kTag, keystal::LogLevel::warning);
    co_return false;
}

QString WindowsAutoStart::taskXml(const QString& serverPath) {
    // An ampersand or angle bracket in the path would otherwise end the document early or change it.
    const QString command = serverPath.toHtmlEscaped();
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
               "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
               "  <Triggers>\n"
               "    <BootTrigger>\n"
               "      <Enabled>true</Enabled>\n"
               "    </BootTrigger>\n"
               "  </Triggers>\n"
               "  <Principals>\n"
               "    <Principal id=\"Author\">\n"
               "      <LogonType>S4U</LogonType>\n"
               "      <RunLevel>HighestAvailable</RunLevel>\n"
               "    </Principal>\n"
               "  </Principals>\n"
               "  <Settings>\n"
               "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
               "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
               "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
               "    <Enabled>true</Enabled>\n"
               "    <StartWhenAvailable>true</StartWhenAvailable>\n"
               "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
               "    <AllowHardTerminate>false</AllowHardTerminate>\n"
               "    <IdleSettings>\n"
               "      <StopOnIdleEnd>false</StopOnIdleEnd>\n"
               "      <RestartOnIdle>false</RestartOnIdle>\n"
               "    </IdleSettings>\n"
               "  </Settings>\n"
               "  <Actions>\n"
               "    <Exec>\n"
               "      <Command>%1</Command>\n"
               "    </Exec>\n"
               "  </Actions>\n"
               "</Task>\n")
        .arg(command);
}

QString WindowsAutoStart::elevatedCreateCommand(const QString& taskFilePath) {
    // The argument list is a single-quoted PowerShell string: a quote in the path (a user name such as
    // O'Neill in the temporary folder) is doubled so that it stays part of the path.
    QString path = taskFilePath;
    path.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("Start-Process schtasks -ArgumentList '/Create /TN \"") + kTaskName +
           QStringLiteral("\" /XML \"") + path + QStringLiteral("\" /F' -Verb RunAs -Wait");
}

}  // namespace sopora::platform
