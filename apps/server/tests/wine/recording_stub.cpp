// Stands in for shutdown.exe, powershell.exe and powercfg.exe when "Sopora Server.exe" runs under Wine: appends
// one line "name|argument|argument..." (UTF-8) to the file named by SOPORA_STUB_RECORD, with the arguments as
// Windows splits the command line it was given, then prints a line that the server must send nowhere. The name is
// the bare program name only for a stand-in inside the system folder (System32 and below), where the programs take
// every system program from; a copy anywhere else is a decoy and records its full path, which no check expects.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), needed, nullptr, nullptr);
    return result;
}

std::wstring lower(std::wstring text) {
    ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::wstring programName() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    std::wstring system(MAX_PATH, L'\0');
    system.resize(::GetSystemDirectoryW(system.data(), static_cast<DWORD>(system.size())));
    if (system.empty() || lower(path).rfind(lower(system) + L'\\', 0) != 0) {
        return path;
    }
    path = path.substr(path.find_last_of(L"\\/") + 1);
    return path.substr(0, path.rfind(L'.'));
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::string line = utf8(programName());
    for (int i = 1; i < count; ++i) {
        line += '|';
        line += utf8(arguments[i]);
    }
    line += '\n';
    ::LocalFree(arguments);

    wchar_t record[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"SOPORA_STUB_RECORD", record, MAX_PATH) == 0) {
        return 2;
    }
    const HANDLE file = ::CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 3;
    }
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
    std::puts("stub output that must go nowhere");
    // A stand-in named in SOPORA_STUB_FAIL fails after recording, as a system program that could not do its work.
    wchar_t failing[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"SOPORA_STUB_FAIL", failing, MAX_PATH) != 0 && programName() == failing) {
        return 1;
    }
    return 0;
}
