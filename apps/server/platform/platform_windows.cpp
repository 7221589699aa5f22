#include "platform/platform.hpp"
#include "platform/windows_text.hpp"

// Winsock 2 ahead of windows.h, which would otherwise pull in the old winsock.h that Asio cannot live with.
#include <winsock2.h>
#include <windows.h>
#include <asio/error.hpp>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace sopora::server::platform {

namespace {

std::error_code lastError() {
    return {static_cast<int>(::GetLastError()), asio::error::get_system_category()};
}

UINT originalConsoleOutputCodePage = 0;

void restoreConsoleOutputCodePage() {
    // The console outlives the server (a cmd window it was started from) and keeps whatever page is set.
    ::SetConsoleOutputCP(originalConsoleOutputCodePage);
}

std::atomic<bool> consoleEventDelivered{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
    int signal = 0;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            signal = SIGINT;
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            signal = SIGTERM;
            break;
        default:
            return FALSE;
    }
    // The first event starts the stop; any later one (a second Ctrl+C, then closing the window) finds the
    // process already ending and must not race the C runtime's handler reset inside raise().
    if (!consoleEventDelivered.exchange(true)) {
        std::raise(signal);
    }
    if (signal == SIGTERM) {
        // Windows ends the process as soon as this handler returns from one of these events; the stop watcher
        // must get there first to log its line and leave with exit code 0. The system's own time limit
        // still applies if it never does.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

// Whether the open handle names a file other than `path`: a link somewhere on the way (a junction for a folder, or a
// link the file system follows although the link itself was asked for) led elsewhere. Names compare without regard
// to case, as the file system compares them; a handle whose name cannot be asked is taken as it is.
bool ledElsewhere(HANDLE handle, const std::filesystem::path& path) {
    std::wstring asked(MAX_PATH, L'\0');
    DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(asked.size()), asked.data(), nullptr);
    if (length >= asked.size()) {
        asked.resize(length);
        length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(asked.size()), asked.data(), nullptr);
    }
    std::wstring opened(MAX_PATH, L'\0');
    DWORD openedLength = ::GetFinalPathNameByHandleW(handle, opened.data(), static_cast<DWORD>(opened.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (openedLength >= opened.size()) {
        opened.resize(openedLength);
        openedLength = ::GetFinalPathNameByHandleW(handle, opened.data(), static_cast<DWORD>(opened.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length == 0 || openedLength == 0 || length >= asked.size() || openedLength >= opened.size()) {
        return false;
    }
    asked.resize(length);
    opened.resize(openedLength);
    // "\\?\C:\..." and "\\?\UNC\server\..." name what "C:\..." and "\\server\..." name.
    if (opened.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        opened = L"\\\\" + opened.substr(8);
    } else if (opened.rfind(L"\\\\?\\", 0) == 0) {
        opened = opened.substr(4);
    }
    return ::CompareStringOrdinal(asked.c_str(), static_cast<int>(asked.size()), opened.c_str(),
                                  static_cast<int>(opened.size()), TRUE) != CSTR_EQUAL;
}

// The link itself is opened, never what it points to; a handle that turns out to be a reparse point or a file with
// more than one name is closed again and refused. INVALID_HANDLE_VALUE and `error` set on failure.
HANDLE openUnfollowed(const std::filesystem::path& path, DWORD access, DWORD disposition, std::error_code& error) {
    const HANDLE handle = ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(handle, &information) == 0) {
        error = lastError();
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || ledElsewhere(handle, path)) {
        error = make_error_code(RefusedFile::reparsePoint);
    } else if (information.nNumberOfLinks > 1) {
        error = make_error_code(RefusedFile::hardLinked);
    } else {
        return handle;
    }
    ::CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

std::optional<std::filesystem::path> executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    // Long paths: the name is cut to the buffer's size, so grow until it fits (Windows caps paths at 32767).
    while (buffer.size() <= 65536) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> homeDirectory() {
    auto profile = environmentPath("USERPROFILE");
    if (profile.empty()) {
        return std::nullopt;
    }
    return profile;
}

std::filesystem::path environmentPath(const char* name) {
    const auto wideName = toUtf16(name);
    return wideName ? std::filesystem::path(environmentText(wideName->c_str())) : std::filesystem::path();
}

std::tm localTime(std::time_t moment) {
    std::tm result{};
    ::localtime_s(&result, &moment);
    return result;
}

std::FILE* openForAppend(const std::filesystem::path& path, std::error_code& error) {
    // Append-only access makes every write land at the current end, also after the desktop app emptied the
    // file; the sharing flags let it read and empty the file while the server runs. The handle is not
    // inherited by the power programs.
    HANDLE handle = openUnfollowed(path, FILE_APPEND_DATA, OPEN_ALWAYS, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND);
    if (fd < 0) {
        error = std::make_error_code(std::errc::too_many_files_open);
        ::CloseHandle(handle);
        return nullptr;
    }
    // Binary: lines end in LF alone, as on every other system.
    std::FILE* file = ::_fdopen(fd, "ab");
    if (file == nullptr) {
        error = std::error_code(errno, std::generic_category());
        ::_close(fd);
    }
    return file;
}

std::FILE* openForReading(const std::filesystem::path& path, std::error_code& error) {
    HANDLE handle = openUnfollowed(path, GENERIC_READ, OPEN_EXISTING, error);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (fd < 0) {
        error = std::make_error_code(std::errc::too_many_files_open);
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "rb");
    if (file == nullptr) {
        error = std::error_code(errno, std::generic_category());
        ::_close(fd);
    }
    return file;
}

std::optional<std::uintmax_t> openFileSize(std::FILE* file) {
    const intptr_t handle = ::_get_osfhandle(::_fileno(file));
    LARGE_INTEGER size{};
    if (handle == -1 || ::GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &size) == 0) {
        return std::nullopt;
    }
    return static_cast<std::uintmax_t>(size.QuadPart);
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
    error.clear();
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        error = lastError();
    }
}

void prepareListener(asio::ip::tcp::acceptor&, std::error_code&) {
    // Nothing: Windows lets a listener bind again right after a restart by itself, and SO_REUSEADDR there
    // would let another program bind the same port and take connections away.
}

void prepareConnection(asio::ip::tcp::socket& socket, std::error_code& error) {
    socket.non_blocking(true, error);
}

std::size_t receiveNow(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer, std::error_code& error) {
    return socket.read_some(buffer, error);
}

std::size_t sendNow(asio::ip::tcp::socket& socket, asio::const_buffer data, std::error_code& error) {
    return socket.write_some(data, error);
}

void prepareProcess() {
    // Log lines carry emoji; the console shows them only when it expects UTF-8.
    if (const UINT codePage = ::GetConsoleOutputCP();
        codePage != 0 && codePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        originalConsoleOutputCodePage = codePage;
        std::atexit(restoreConsoleOutputCodePage);
    }
    // The desktop app reads standard output line by line, like the log file: LF, not CR LF.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

void forwardConsoleEventsAsSignals() {
    // Installed after the signal set, so this handler runs before the C runtime's own one.
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool isSocketFailure(const std::error_code& error, SocketFailure failure) {
    const auto code = [](int value) { return std::error_code(value, asio::error::get_system_category()); };
    switch (failure) {
        case SocketFailure::addressNotAvailable:
            return error == code(WSAEADDRNOTAVAIL);
        case SocketFailure::protocolNotSupported:
            return error == code(WSAEPROTONOSUPPORT) || error == code(WSAEPFNOSUPPORT);
        case SocketFailure::fileTableFull:
            return false;  // Winsock reports only the per-process limit (WSAEMFILE), which Asio names
    }
    return false;
}

std::string errorText(const std::error_code& error) {
    // Asio's own text for these comes in the ANSI code page, which is not UTF-8 outside English Windows.
    if (error.category() != asio::error::get_system_category()) {
        return error.message();
    }
    wchar_t* message = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length == 0 || message == nullptr) {
        return "error " + std::to_string(error.value());
    }
    std::wstring text(message, length);
    ::LocalFree(message);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return toUtf8(text);
}

}  // namespace sopora::server::platform
