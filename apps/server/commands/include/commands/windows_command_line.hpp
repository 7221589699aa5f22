#pragma once
// How a program and its arguments become one Windows command line, and which file a system program is.
// Windows hands a child a single string that the child splits again (CommandLineToArgvW and the C runtime
// share the rules), so every argument is quoted to survive that split unchanged; the PowerShell scripts
// carry quotes and spaces. Pure text work, compiled on every system so it is tested everywhere.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sopora::server {

// One argument as it must appear on a command line so the child gets exactly `argument` back.
std::wstring quoteWindowsArgument(std::wstring_view argument);

// The program name followed by every argument, each quoted as needed, separated by single spaces.
std::wstring windowsCommandLine(std::wstring_view program, std::span<const std::wstring> arguments);

// The full path of the system program `name` ("shutdown", "powercfg", "powershell") in `systemDirectory`, the
// folder GetSystemDirectoryW names: "<folder>\shutdown.exe", and PowerShell in its own folder below it
// ("<folder>\WindowsPowerShell\v1.0\powershell.exe"). PATH is never searched: a folder a user put earlier on it
// must not choose what an elevated server starts. nullopt for an empty name or one that is a path or carries an
// extension.
std::optional<std::wstring> systemProgramPath(std::wstring_view name, std::wstring_view systemDirectory);

}  // namespace sopora::server
