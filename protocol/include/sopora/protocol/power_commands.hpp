#pragma once
// The programs that carry out shutdown, restart and sleep, as plain data: program name (found through PATH)
// and argument list, passed without a shell. Both servers start exactly these, so the command lines exist
// once. Windows lines are what ships; the Linux lines are their nearest equivalents for development machines.

#include "sopora/protocol/protocol.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

namespace sopora::protocol::power {

struct CommandLine {
    std::string_view program;
    std::span<const std::string_view> arguments;
};

// Sleep is a sequence: suspend at once, then (after the pause, which on a machine that did suspend ends only
// after it wakes) optionally switch hibernation off and lock the session.
struct SleepSequence {
    CommandLine suspend;                      // start failure is not reported
    std::chrono::milliseconds pause;          // waited in the requesting connection's task
    std::optional<CommandLine> hibernateOff;  // start failure is reported like any other command
    CommandLine lock;                         // start failure is not reported
};

struct PowerCommandSet {
    CommandLine shutdown;
    CommandLine restart;
    SleepSequence sleep;
};

// Calls SetSuspendState(hibernate=false, forceCritical=true, disableWakeEvent=false) of powrprof.dll.
inline constexpr std::string_view kSuspendScript =
    R"((Add-Type '[DllImport("powrprof.dll")]public static extern bool SetSuspendState(bool hibernate,bool )"
    R"(forceCritical,bool disableWakeEvent);' -Name Import -Namespace Native -PassThru)::SetSuspendState($false,)"
    R"($true,$false))";

// Locks the workstation, then broadcasts WM_SYSCOMMAND/SC_MONITORPOWER with 2 (monitor off) to HWND_BROADCAST.
inline constexpr std::string_view kLockScreenOffScript =
    R"(Add-Type -TypeDefinition 'using System;using System.Runtime.InteropServices;public class ScreenOff{)"
    R"([DllImport("user32.dll")]public static extern bool LockWorkStation();[DllImport("user32.dll")])"
    R"(static extern IntPtr SendMessage(IntPtr h,uint m,IntPtr w,IntPtr l);public static void Lock(){)"
    R"(LockWorkStation();SendMessage((IntPtr)0xFFFF,0x0112,(IntPtr)0xF170,(IntPtr)2);}}';[ScreenOff]::Lock())";

inline constexpr std::chrono::milliseconds kSleepPause{3000};

namespace windows {
inline constexpr std::string_view kShutdownArgs[] = {"/s", "/f", "/t", "0"};
inline constexpr std::string_view kRestartArgs[] = {"/r", "/f", "/t", "0"};
inline constexpr std::string_view kSuspendArgs[] = {"-NoProfile", "-Command", kSuspendScript};
inline constexpr std::string_view kHibernateOffArgs[] = {"/h", "off"};
inline constexpr std::string_view kLockArgs[] = {"-NoProfile", "-Command", kLockScreenOffScript};
}  // namespace windows

namespace linux_ {
inline constexpr std::string_view kShutdownArgs[] = {"poweroff"};
inline constexpr std::string_view kRestartArgs[] = {"reboot"};
inline constexpr std::string_view kSuspendArgs[] = {"suspend"};
inline constexpr std::string_view kLockArgs[] = {"lock-sessions"};
}  // namespace linux_

inline constexpr PowerCommandSet kWindowsCommands{
    .shutdown = {"shutdown", windows::kShutdownArgs},
    .restart = {"shutdown", windows::kRestartArgs},
    .sleep =
        {
            .suspend = {"powershell", windows::kSuspendArgs},
            .pause = kSleepPause,
            .hibernateOff = CommandLine{"powercfg", windows::kHibernateOffArgs},
            .lock = {"powershell", windows::kLockArgs},
        },
};

// Linux has no hibernation switch worth flipping on a suspend; the sequence keeps the same shape and pause.
inline constexpr PowerCommandSet kLinuxCommands{
    .shutdown = {"systemctl", linux_::kShutdownArgs},
    .restart = {"systemctl", linux_::kRestartArgs},
    .sleep =
        {
            .suspend = {"systemctl", linux_::kSuspendArgs},
            .pause = kSleepPause,
            .hibernateOff = std::nullopt,
            .lock = {"loginctl", linux_::kLockArgs},
        },
};

// The set for the operating system this was compiled for.
const PowerCommandSet& nativeCommands();

// The single command line of shutdown or restart; nullopt for sleep, which is a sequence.
std::optional<CommandLine> singleCommandFor(const PowerCommandSet& set, PowerAction action);

}  // namespace sopora::protocol::power
