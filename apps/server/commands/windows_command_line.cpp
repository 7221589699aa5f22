#include "commands/windows_command_line.hpp"

namespace sopora::server {

namespace {

bool needsQuotes(std::wstring_view argument) {
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

}  // namespace

std::wstring quoteWindowsArgument(std::wstring_view argument) {
    if (!needsQuotes(argument)) {
        return std::wstring(argument);
    }
    // Backslashes are literal except in front of a quote, where each pair stands for one backslash; so a run
    // of them is doubled before an escaped quote and before the closing quote.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring windowsCommandLine(std::wstring_view program, std::span<const std::wstring> arguments) {
    // The program name is split by simpler rules (no backslash escapes) and cannot hold a quote.
    std::wstring line = program.find_first_of(L" \t") == std::wstring_view::npos
                            ? std::wstring(program)
                            : L"\"" + std::wstring(program) + L"\"";
    for (const auto& argument : arguments) {
        line += L' ';
        line += quoteWindowsArgument(argument);
    }
    return line;
}

std::optional<std::wstring> systemProgramPath(std::wstring_view name, std::wstring_view systemDirectory) {
    if (name.empty() || name.find_first_of(L"\\/:.\"") != std::wstring_view::npos || systemDirectory.empty()) {
        return std::nullopt;
    }
    std::wstring path(systemDirectory);
    if (path.back() != L'\\') {
        path += L'\\';
    }
    // Windows PowerShell has a folder of its own below System32, which is not on the system's search path either.
    if (name == L"powershell") {
        path += L"WindowsPowerShell\\v1.0\\";
    }
    path += name;
    path += L".exe";
    return path;
}

}  // namespace sopora::server
