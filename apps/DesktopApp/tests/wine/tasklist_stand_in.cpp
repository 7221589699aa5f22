// Stands in for tasklist.exe under Wine, whose own tasklist prints nothing at all. It answers the one question
// the desktop asks, `tasklist /FI "IMAGENAME eq <name>" /NH /FO CSV`, from the real process table as Windows'
// tasklist does: one CSV line per process of that image name, or an information line when there is none. Any
// other command line is refused with exit code 2, so a changed question fails the tests instead of passing. With
// SOPORA_TASKLIST_RECORD set, each answer also appends "<image>|<processes found>" to that file: a test's witness
// that the desktop asked, and what it heard.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    const int size = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), needed, nullptr, nullptr);
    return result;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    const std::wstring filterPrefix = L"IMAGENAME eq ";
    if (count != 6 || std::wstring(arguments[1]) != L"/FI" || std::wstring(arguments[3]) != L"/NH" ||
        std::wstring(arguments[4]) != L"/FO" || std::wstring(arguments[5]) != L"CSV" ||
        std::wstring(arguments[2]).rfind(filterPrefix, 0) != 0) {
        std::fputs("ERROR: this stand-in answers only /FI \"IMAGENAME eq <name>\" /NH /FO CSV\n", stderr);
        return 2;
    }
    const std::wstring image = std::wstring(arguments[2]).substr(filterPrefix.size());
    ::LocalFree(arguments);

    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 1;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    int found = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (::_wcsicmp(entry.szExeFile, image.c_str()) == 0) {
            std::printf("\"%s\",\"%lu\",\"Console\",\"1\",\"1,024 K\"\r\n", utf8(entry.szExeFile).c_str(),
                        static_cast<unsigned long>(entry.th32ProcessID));
            ++found;
        }
    }
    ::CloseHandle(snapshot);
    if (found == 0) {
        std::puts("INFO: No tasks are running which match the specified criteria.");
    }
    std::fflush(stdout);
    if (const wchar_t* record = ::_wgetenv(L"SOPORA_TASKLIST_RECORD"); record != nullptr && *record != L'\0') {
        if (FILE* file = ::_wfopen(record, L"ab")) {
            std::fprintf(file, "%s|%d\n", utf8(image).c_str(), found);
            std::fclose(file);
        }
    }
    return 0;
}
