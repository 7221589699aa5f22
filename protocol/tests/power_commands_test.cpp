/*
 * Pins the exact programs and arguments that carry out shutdown, restart and sleep on Windows and
 * Linux. The script constants are first compared with the second copies below, which then serve as
 * expected arguments in the Windows table test. The argv helper flattens a command line so that
 * whole lines compare at once. The last test ties a PowerAction to its entry in a table and checks
 * which table the build selects.
 */
#include "sopora/protocol/power_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace power = sopora::protocol::power;
using sopora::protocol::PowerAction;

namespace {

// Puts the program first and the arguments after it, so one comparison covers program, argument
// count, order and text.
std::vector<std::string> argv(const power::CommandLine& line) {
    std::vector<std::string> out{std::string(line.program)};
    for (auto arg : line.arguments) {
        out.emplace_back(arg);
    }
    return out;
}

using Argv = std::vector<std::string>;

// The scripts written out a second time as ordinary literals: the header splits them over raw-string pieces,
// and a stray space or lost character at a seam would break them on the target machine.
constexpr const char* kSuspendScriptText =
    "(Add-Type '[DllImport(\"powrprof.dll\")]public static extern bool SetSuspendState(bool hibernate,bool "
    "forceCritical,bool disableWakeEvent);' -Name Import -Namespace Native -PassThru)::SetSuspendState($false,$true,"
    "$false)";
constexpr const char* kLockScriptText =
    "Add-Type -TypeDefinition 'using System;using System.Runtime.InteropServices;public class ScreenOff{"
    "[DllImport(\"user32.dll\")]public static extern bool LockWorkStation();[DllImport(\"user32.dll\")]static "
    "extern IntPtr SendMessage(IntPtr h,uint m,IntPtr w,IntPtr l);public static void Lock(){LockWorkStation();"
    "SendMessage((IntPtr)0xFFFF,0x0112,(IntPtr)0xF170,(IntPtr)2);}}';[ScreenOff]::Lock()";

}  // namespace

TEST(PowerCommands, ScriptsAreVerbatim) {
    // The same edit made in the header and in the copy above would pass the text comparison; the
    // fixed lengths still catch it when it changes the character count.
    EXPECT_EQ(power::kSuspendScript.size(), 218u);
    EXPECT_EQ(power::kLockScreenOffScript.size(), 388u);
    EXPECT_EQ(power::kSuspendScript, kSuspendScriptText);
    EXPECT_EQ(power::kLockScreenOffScript, kLockScriptText);
}

TEST(PowerCommands, WindowsCommandLinesArgumentByArgument) {
    const auto& w = power::kWindowsCommands;
    EXPECT_EQ(argv(w.shutdown), (Argv{"shutdown", "/s", "/f", "/t", "0"}));
    EXPECT_EQ(argv(w.restart), (Argv{"shutdown", "/r", "/f", "/t", "0"}));
    // The whole script is one argument after -Command, so splitting it at its spaces would fail
    // here.
    EXPECT_EQ(argv(w.sleep.suspend), (Argv{"powershell", "-NoProfile", "-Command", kSuspendScriptText}));
    // ASSERT ends the test here, because the next line dereferences the optional.
    ASSERT_TRUE(w.sleep.hibernateOff.has_value());
    EXPECT_EQ(argv(*w.sleep.hibernateOff), (Argv{"powercfg", "/h", "off"}));
    EXPECT_EQ(argv(w.sleep.lock), (Argv{"powershell", "-NoProfile", "-Command", kLockScriptText}));
    EXPECT_EQ(w.sleep.pause, std::chrono::seconds(3));
}

TEST(PowerCommands, LinuxCommandLines) {
    const auto& l = power::kLinuxCommands;
    EXPECT_EQ(argv(l.shutdown), (Argv{"systemctl", "poweroff"}));
    EXPECT_EQ(argv(l.restart), (Argv{"systemctl", "reboot"}));
    EXPECT_EQ(argv(l.sleep.suspend), (Argv{"systemctl", "suspend"}));
    EXPECT_FALSE(l.sleep.hibernateOff.has_value());
    EXPECT_EQ(argv(l.sleep.lock), (Argv{"loginctl", "lock-sessions"}));
    EXPECT_EQ(l.sleep.pause, std::chrono::seconds(3));
}

TEST(PowerCommands, SingleCommandForAction) {
    const auto& w = power::kWindowsCommands;
    EXPECT_EQ(argv(*power::singleCommandFor(w, PowerAction::shutdown)), argv(w.shutdown));
    EXPECT_EQ(argv(*power::singleCommandFor(w, PowerAction::restart)), argv(w.restart));
    // Sleep yields no single command: its entry is a group with suspend, lock, an optional
    // hibernateOff and a pause.
    EXPECT_FALSE(power::singleCommandFor(w, PowerAction::sleep).has_value());
#ifndef _WIN32
    // Comparing addresses demands the shared table itself; an equal copy would fail.
    EXPECT_EQ(&power::nativeCommands(), &power::kLinuxCommands);
#endif
}
