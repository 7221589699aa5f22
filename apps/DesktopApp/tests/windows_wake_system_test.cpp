// The Windows wake fixes, on every OS: the elevated PowerShell they start, decoded from its -EncodedCommand and
// asserted line by line, with names that would break out of a quoted string.

#include "platform/windows/windows_wake_system.hpp"

#include "fake_process_runner.hpp"
#include "test_environment.hpp"

#include <QRegularExpression>

#include <gtest/gtest.h>

using keystal::testing::runTask;
using sopora::platform::WakeFixResult;
using sopora::platform::WindowsWakeSystem;
using sopora::testing::FakeProcessRunner;
namespace wake = sopora::wake;

namespace {

// The script inside the elevated command: the base64 UTF-16LE of -EncodedCommand.
QString decodedScript(const QString& command) {
    // The base64 alphabet has no single quote, so the capture ends exactly at the quote that
    // closes the argument.
    static const QRegularExpression encoded(QStringLiteral("'-EncodedCommand','([A-Za-z0-9+/=]+)'"));
    const QRegularExpressionMatch match = encoded.match(command);
    // An empty result cannot pass for a script, since the text expected by the caller always
    // starts with the $ErrorActionPreference line.
    if (!match.hasMatch()) {
        return {};
    }
    const QByteArray bytes = QByteArray::fromBase64(match.captured(1).toLatin1());
    // fromUtf16 counts 16-bit units, not bytes: the four bytes of "if" are two units.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

// The quotes in the interface name are the point: inside a single-quoted PowerShell string each
// must be doubled, so Ethernet 'Office' has to appear as 'Ethernet ''Office'''. The description
// brings parentheses, which need no change there.
wake::Facts adapter() {
    wake::Facts facts;
    facts.system = wake::System::windows;
    facts.adapterFound = true;
    facts.interfaceName = "Ethernet 'Office'";
    facts.deviceDescription = "Intel(R) Ethernet Connection (7) I219-V";
    facts.mac = "3C:52:82:5A:1F:07";
    return facts;
}

}  // namespace

TEST(WindowsWakeFix, EachFixAndItsUndoRunOneElevatedScriptWithTheNamesQuoted) {
    struct Case {
        wake::FixId fix;
        bool undo;
        const char* script;
        const char* changed;
    };
    // The $LASTEXITCODE line is needed because ErrorActionPreference governs cmdlets, while a
    // program such as powercfg.exe reports failure only by its exit code. The fast startup pair
    // runs the other way round from the magic packet pair: the fix writes 0 and the undo writes 1.
    const Case cases[] = {
        {wake::FixId::enableMagicPacket, false,
         "powercfg.exe /deviceenablewake 'Intel(R) Ethernet Connection (7) I219-V'\n"
         "if ($LASTEXITCODE -ne 0) { exit 1 }\n"
         "Set-NetAdapterAdvancedProperty -Name 'Ethernet ''Office''' -RegistryKeyword '*WakeOnMagicPacket' "
         "-RegistryValue 1\n"
         "exit 0\n",
         "\"Intel(R) Ethernet Connection (7) I219-V\" may now wake the PC, and \"Ethernet 'Office'\" wakes on a magic "
         "packet"},
        {wake::FixId::enableMagicPacket, true,
         "powercfg.exe /devicedisablewake 'Intel(R) Ethernet Connection (7) I219-V'\n"
         "if ($LASTEXITCODE -ne 0) { exit 1 }\n"
         "Set-NetAdapterAdvancedProperty -Name 'Ethernet ''Office''' -RegistryKeyword '*WakeOnMagicPacket' "
         "-RegistryValue 0\n"
         "exit 0\n",
         "\"Intel(R) Ethernet Connection (7) I219-V\" may no longer wake the PC, and \"Ethernet 'Office'\" no longer "
         "wakes on a magic packet"},
        {wake::FixId::disableFastStartup, false,
         "Set-ItemProperty -Path 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power' "
         "-Name 'HiberbootEnabled' -Type DWord -Value 0\n"
         "exit 0\n",
         "Fast startup switched off (HiberbootEnabled = 0)"},
        {wake::FixId::disableFastStartup, true,
         "Set-ItemProperty -Path 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power' "
         "-Name 'HiberbootEnabled' -Type DWord -Value 1\n"
         "exit 0\n",
         "Fast startup switched back on (HiberbootEnabled = 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // A new runner for each case keeps the count of calls below to that case alone.
        FakeProcessRunner programs;
        // Declared after the runner, so it is destroyed before the runner it refers to.
        const sopora::platform::ScopedProcessRunner installed(programs);
        // The callback returns empty facts, so the names expected in the script and in the result
        // can come only from the adapter() passed to apply.
        WindowsWakeSystem system([](const wake::AdapterHint&) { return wake::Facts{}; });

        const WakeFixResult result = runTask(system.apply(c.fix, adapter(), c.undo));

        EXPECT_TRUE(result.done) << result.error.toStdString();
        EXPECT_EQ(result.changed.toStdString(), c.changed);
        // ASSERT, because front() on an empty list is undefined. One call also means that both
        // magic packet steps share a single elevation prompt.
        ASSERT_EQ(programs.calls().size(), 1u);
        const FakeProcessRunner::Call& call = programs.calls().front();
        EXPECT_EQ(call.program, "powershell");
        ASSERT_EQ(call.arguments.size(), 3);
        EXPECT_EQ(call.arguments[0], "-NoProfile");
        EXPECT_EQ(call.arguments[1], "-Command");
        // -PassThru yields the elevated process as $p, and its exit code becomes that of the outer
        // PowerShell, so an "exit 1" inside the script is seen outside.
        EXPECT_TRUE(call.arguments[2].contains("-Verb RunAs -Wait -PassThru; exit $p.ExitCode"));
        // The first line is common to all four scripts: with Stop, a failing cmdlet ends the
        // script before it reaches "exit 0".
        EXPECT_EQ(decodedScript(call.arguments[2]).toStdString(),
                  std::string("$ErrorActionPreference = 'Stop'\n") + c.script);
    }
}

TEST(WindowsWakeFix, ARefusedElevationOrAFailedStepIsNotDoneAndNoAdapterMeansNoPrompt) {
    FakeProcessRunner programs;
    const sopora::platform::ScopedProcessRunner installed(programs);
    WindowsWakeSystem system([](const wake::AdapterHint&) { return wake::Facts{}; });

    // Plays a declined prompt: the exit code of 1 makes the fix not done, and the text on standard
    // error is expected back after the fixed prefix.
    programs.queueResult("powershell", {.exitCode = 1,
                                        .crashed = false,
                                        .standardOutput = {},
                                        .standardError = "The operation was canceled by the user."});
    const WakeFixResult refused = runTask(system.apply(wake::FixId::enableMagicPacket, adapter(), false));
    EXPECT_FALSE(refused.done);
    EXPECT_EQ(refused.error, "the elevated change failed: The operation was canceled by the user.");

    // Only the description is cleared. The adapter still counts as found and keeps its interface
    // name and MAC, so the missing device name alone must stop the fix.
    wake::Facts unnamed = adapter();
    unnamed.deviceDescription.clear();
    const WakeFixResult none = runTask(system.apply(wake::FixId::enableMagicPacket, unnamed, false));
    EXPECT_FALSE(none.done);
    // Still the one call of the refused attempt: the second apply started nothing.
    EXPECT_EQ(programs.calls().size(), 1u);
}
