/*
 * Reads the wake facts on a worker thread and carries out a fix by running a short PowerShell
 * script with elevated rights. apply() takes the text from script(), has
 * WindowsAutoStart::elevatedCommand wrap it, runs it through the current ProcessRunner and turns
 * the outcome into a WakeFixResult. script() only builds text from its arguments, so it can be
 * checked without changing the system. Failures of the runner and of the script both come back in
 * the result's error field.
 */
#include "platform/windows/windows_wake_system.hpp"

#include "keystal/util/error_text.hpp"
#include "platform/process_runner.hpp"
#include "platform/windows/windows_auto_start.hpp"
#include "platform/worker.hpp"

#include <QStringList>

#include <utility>

namespace sopora::platform {

namespace {

// A single-quoted PowerShell string: nothing inside is expanded, and a quote is doubled.
QString psLiteral(const QString& text) {
    // A device called Bob's NIC becomes 'Bob''s NIC'; with the quote left single, the string would
    // end after Bob and the rest would be read as code.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// Made outside the coroutine: GCC 12 miscompiles a lambda in a coroutine that captures the coroutine's parameters
// or locals by copy (the copy is freed twice).
QFuture<wake::Facts> readOnWorker(const WindowsWakeSystem::CoreRead& coreRead, const wake::AdapterHint& hint) {
    // The fallback for a read that throws: it still names the system and repeats the hint's mac
    // and ipv4, while the other facts keep their defaults.
    wake::Facts unread;
    unread.system = wake::System::windows;
    unread.mac = hint.mac;
    unread.ipv4 = hint.ipv4;
    // The lambda holds its own copies of the reader and the hint, because it runs on a pool thread
    // and may start after this function has returned.
    return onWorker<wake::Facts>([coreRead, hint] { return coreRead(hint); }, unread);
}

}  // namespace

// Written as a path of PowerShell's HKLM: drive, the form Set-ItemProperty takes; the raw string
// keeps its backslashes single.
const QString WindowsWakeSystem::kPowerKey =
    QStringLiteral(R"(HKLM:\SYSTEM\CurrentControlSet\Control\Session Manager\Power)");

// An empty function, which is also the header's default, selects wake::readFacts, so _coreRead can
// be called without a check.
WindowsWakeSystem::WindowsWakeSystem(CoreRead coreRead)
    : _coreRead(coreRead ? std::move(coreRead) : CoreRead(&wake::readFacts)) {}

QCoro::Task<wake::Facts> WindowsWakeSystem::read(wake::AdapterHint hint) {
    const QFuture<wake::Facts> facts = readOnWorker(_coreRead, hint);
    co_return co_await facts;
}

std::optional<QString> WindowsWakeSystem::script(wake::FixId fix, const wake::Facts& facts, bool undo) {
    switch (fix) {
        case wake::FixId::enableMagicPacket: {
            // Two names for one adapter: powercfg knows it by its device description, the
            // NetAdapter cmdlet by its interface name. With either one missing, half of the change
            // could not be made, so there is no script at all.
            const QString device = fromStd(facts.deviceDescription);
            const QString adapter = fromStd(facts.interfaceName);
            if (device.isEmpty() || adapter.isEmpty()) {
                return std::nullopt;
            }
            // PowerShell carries on after a program that failed, so powercfg's exit code is
            // checked by hand and ends the script before the adapter's property is touched. The
            // arguments go in through a single arg() call: a device name that itself contains "%2"
            // is not filled in a second time.
            return QStringLiteral(
                       "powercfg.exe %1 %2\n"
                       "if ($LASTEXITCODE -ne 0) { exit 1 }\n"
                       "Set-NetAdapterAdvancedProperty -Name %3 -RegistryKeyword '*WakeOnMagicPacket' "
                       "-RegistryValue %4\n"
                       "exit 0\n")
                .arg(undo ? QStringLiteral("/devicedisablewake") : QStringLiteral("/deviceenablewake"),
                     psLiteral(device), psLiteral(adapter), undo ? QStringLiteral("0") : QStringLiteral("1"));
        }
        // A setting of the whole machine: the facts are not consulted, so this fix works without a
        // known adapter. Undo writes 1, the fix writes 0.
        case wake::FixId::disableFastStartup:
            return QStringLiteral(
                       "Set-ItemProperty -Path %1 -Name 'HiberbootEnabled' -Type DWord -Value %2\n"
                       "exit 0\n")
                .arg(psLiteral(kPowerKey), undo ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return std::nullopt;
}

QCoro::Task<WakeFixResult> WindowsWakeSystem::apply(wake::FixId fix, wake::Facts facts, bool undo) {
    // Built before anything is started, so a missing adapter ends here without running PowerShell.
    const std::optional<QString> text = script(fix, facts, undo);
    if (!text) {
        co_return WakeFixResult{.error = QStringLiteral("no adapter to change was found")};
    }
    const QStringList arguments{QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                                WindowsAutoStart::elevatedCommand(*text)};
    ProcessResult result;
    // An exception from the runner is turned into an error text, so the caller handles it like any
    // other failed fix.
    try {
        result = co_await ProcessRunner::current().run(QStringLiteral("powershell"), arguments);
    } catch (...) {
        co_return WakeFixResult{.error = keystal::errorText(std::current_exception())};
    }
    // Standard error explains the failure when it holds anything but white space; otherwise the
    // exit code has to do, as in "the elevated change failed (exit code 1)".
    if (result.crashed || result.exitCode != 0) {
        const QString detail = QString::fromLocal8Bit(result.standardError).trimmed();
        co_return WakeFixResult{
            .error = detail.isEmpty() ? QStringLiteral("the elevated change failed (exit code %1)").arg(result.exitCode)
                                      : QStringLiteral("the elevated change failed: ") + detail};
    }
    // The text follows from the fix and its direction, not from a new look at the system; a caller
    // that wants the resulting state has to call read() again.
    QString changed;
    if (fix == wake::FixId::disableFastStartup) {
        changed = undo ? QStringLiteral("Fast startup switched back on (HiberbootEnabled = 1)")
                       : QStringLiteral("Fast startup switched off (HiberbootEnabled = 0)");
    } else {
        changed = undo
                      ? QStringLiteral("\"%1\" may no longer wake the PC, and \"%2\" no longer wakes on a magic packet")
                      : QStringLiteral("\"%1\" may now wake the PC, and \"%2\" wakes on a magic packet");
        changed = changed.arg(fromStd(facts.deviceDescription), fromStd(facts.interfaceName));
    }
    co_return WakeFixResult{.done = true, .changed = changed};
}

}  // namespace sopora::platform
