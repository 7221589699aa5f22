/*
 * Launches a system program with CreateProcessW and lets go of it at once. start converts the
 * texts to UTF-16, resolves the name to a file in the system directory, builds the command line,
 * and opens NUL as the one handle the child may inherit. A step that fails ends start with an
 * error code and no process. The NUL handle and the attribute list are released by their owners
 * when start returns.
 */
#include "commands/windows_process_starter.hpp"

#include "commands/windows_command_line.hpp"
#include "platform/windows_text.hpp"

// Winsock 2 ahead of windows.h, which would otherwise pull in the old winsock.h that Asio cannot live with.
#include <winsock2.h>
#include <windows.h>
#include <asio/error.hpp>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace sopora::server {

namespace {

// Call this straight after the failing call, since a later system call can overwrite the thread's
// error value.
std::error_code lastError() {
    return {static_cast<int>(::GetLastError()), asio::error::get_system_category()};
}

std::error_code windowsError(DWORD code) {
    return {static_cast<int>(code), asio::error::get_system_category()};
}

std::wstring systemDirectory() {
    std::wstring directory(MAX_PATH, L'\0');
    const UINT length = ::GetSystemDirectoryW(directory.data(), static_cast<UINT>(directory.size()));
    // Success gives the length without the terminator, such as 19 for C:\Windows\System32; a
    // buffer that is too small gives the size needed, and failure gives 0. The last two end as an
    // empty string, which systemProgramPath turns into nullopt.
    directory.resize(length < directory.size() ? length : 0);
    return directory;
}

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
        ::DeleteProcThreadAttributeList(list);
        ::operator delete(list);
    }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// A list that lets the child inherit `handle` and nothing else. Windows keeps a pointer to `handle`, which
// must therefore outlive the list.
AttributeList inheritOnly(HANDLE& handle, std::error_code& error) {
    // The first call only reports how many bytes a list of one attribute needs.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* memory = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(size));
    if (!::InitializeProcThreadAttributeList(memory, 1, 0, &size)) {
        // Read before the memory is freed, which could change the error value. The list is not
        // initialised, so it must not reach AttributeListDeleter.
        error = lastError();
        ::operator delete(memory);
        return nullptr;
    }
    AttributeList list(memory);
    if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle, sizeof(handle), nullptr,
                                     nullptr)) {
        error = lastError();
        return nullptr;
    }
    return list;
}

}  // namespace

std::error_code WindowsProcessStarter::start(std::string_view program, std::span<const std::string_view> arguments) {
    const auto name = platform::toUtf16(program);
    if (!name) {
        return asio::error::invalid_argument;
    }
    std::vector<std::wstring> wideArguments;
    wideArguments.reserve(arguments.size());
    for (const auto argument : arguments) {
        auto wide = platform::toUtf16(argument);
        if (!wide) {
            return asio::error::invalid_argument;
        }
        wideArguments.push_back(std::move(*wide));
    }
    const auto image = systemProgramPath(*name, systemDirectory());
    if (!image) {
        return windowsError(ERROR_FILE_NOT_FOUND);
    }
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    std::wstring commandLine = windowsCommandLine(*name, wideArguments);

    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof(inheritable);
    inheritable.bInheritHandle = TRUE;
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, which is not null, so UniqueHandle
    // would try to close it; hence the test before the owner.
    if (nul == INVALID_HANDLE_VALUE) {
        return lastError();
    }
    const UniqueHandle nulOwner(nul);

    std::error_code error;
    const auto attributes = inheritOnly(nul, error);
    if (!attributes) {
        return error;
    }
    STARTUPINFOEXW startup{};
    // The size of the extended structure, which with EXTENDED_STARTUPINFO_PRESENT makes Windows
    // read lpAttributeList.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = nul;
    startup.StartupInfo.hStdError = nul;
    startup.lpAttributeList = attributes.get();

    PROCESS_INFORMATION process{};
    // Inheritance must be TRUE for the handle list to work; the list then narrows it to NUL. The
    // full image path rules out a search, while the child sees the short name as its first
    // argument.
    if (!::CreateProcessW(image->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                          &process)) {
        return lastError();
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

std::unique_ptr<ProcessStarter> makeProcessStarter(const asio::any_io_executor&) {
    return std::make_unique<WindowsProcessStarter>();
}

}  // namespace sopora::server
