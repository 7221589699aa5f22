#include "commands/windows_command_line.hpp"

#include <algorithm>
#include <vector>

namespace sopora::server {

namespace {

bool needsQuotes(std::wstring_view argument) {
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

wchar_t asciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](wchar_t x, wchar_t y) { return asciiLower(x) == asciiLower(y); });
}

std::vector<std::wstring_view> split(std::wstring_view text, wchar_t separator) {
    std::vector<std::wstring_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
        if (end == std::wstring_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool isImageExtension(std::wstring_view extension) {
    return equalsIgnoringCase(extension, L".exe") || equalsIgnoringCase(extension, L".com");
}

bool isAbsoluteDirectory(std::wstring_view directory) {
    const bool drive = directory.size() >= 3 && directory[1] == L':' && (directory[2] == L'\\' || directory[2] == L'/');
    const bool unc = directory.starts_with(L"\\\\") || directory.starts_with(L"//");
    return drive || unc;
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

std::optional<std::wstring> findProgramOnPath(std::wstring_view name, std::wstring_view searchPath,
                                              std::wstring_view extensions,
                                              const std::function<bool(const std::wstring&)>& isFile) {
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring_view::npos) {
        return std::nullopt;
    }
    std::vector<std::wstring> suffixes;
    const auto dot = name.rfind(L'.');
    if (dot != std::wstring_view::npos && isImageExtension(name.substr(dot))) {
        suffixes.emplace_back();  // "shutdown.exe" is tried as it stands first
    }
    for (const auto extension : split(extensions.empty() ? L".COM;.EXE" : extensions, L';')) {
        if (isImageExtension(extension)) {
            suffixes.emplace_back(extension);
        }
    }
    for (auto directory : split(searchPath, L';')) {
        if (directory.size() >= 2 && directory.front() == L'"' && directory.back() == L'"') {
            directory = directory.substr(1, directory.size() - 2);
        }
        if (!isAbsoluteDirectory(directory)) {
            continue;
        }
        std::wstring base(directory);
        if (base.back() != L'\\' && base.back() != L'/') {
            base += L'\\';
        }
        base += name;
        for (const auto& suffix : suffixes) {
            if (auto candidate = base + suffix; isFile(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

}  // namespace sopora::server
