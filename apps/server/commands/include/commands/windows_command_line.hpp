#pragma once
// How a program and its arguments become one Windows command line, and how the program is found on PATH.
// Windows hands a child a single string that the child splits again (CommandLineToArgvW and the C runtime
// share the rules), so every argument is quoted to survive that split unchanged; the PowerShell scripts
// carry quotes and spaces. Pure text work, compiled on every system so it is tested everywhere.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sopora::server {

// One argument as it must appear on a command line so the child gets exactly `argument` back.
std::wstring quoteWindowsArgument(std::wstring_view argument);

// The program name followed by every argument, each quoted as needed, separated by single spaces.
std::wstring windowsCommandLine(std::wstring_view program, std::span<const std::wstring> arguments);

// The full path of `name` in the directories of `searchPath` (PATH), in order, with the extensions of
// `extensions` (PATHEXT; ".COM;.EXE" when empty) that start a program image directly. Batch files are
// skipped: they run through cmd.exe, which splits a command line by other rules. Only absolute directories
// are searched, so nothing is ever started from the current directory. nullopt when nothing fits.
std::optional<std::wstring> findProgramOnPath(std::wstring_view name, std::wstring_view searchPath,
                                              std::wstring_view extensions,
                                              const std::function<bool(const std::wstring&)>& isFile);

}  // namespace sopora::server
