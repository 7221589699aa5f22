#pragma once
// The few operating-system services the server needs beyond the standard library and Asio. Everything
// OS-specific lives behind these functions, one implementation file per platform, so the rest of the server
// has no #ifdef.

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace sopora::server::platform {

// The running executable's full path; nullopt when the system cannot tell.
std::optional<std::filesystem::path> executablePath();

// The folder that holds the running executable; nullopt when the system cannot tell.
inline std::optional<std::filesystem::path> executableFolder() {
    auto path = executablePath();
    if (path) {
        return path->parent_path();
    }
    return std::nullopt;
}

// The user's home directory; nullopt when it cannot be determined.
std::optional<std::filesystem::path> homeDirectory();

// An environment variable that names a directory, as a path (wide characters on Windows, so folder names in
// any language survive); empty when unset or empty.
std::filesystem::path environmentPath(const char* name);

// Local calendar time of a moment.
std::tm localTime(std::time_t moment);

// Why openForAppend or openForReading refused a file on Windows, where the server may run elevated in a folder that
// users can write: the name is a link or other reparse point, or one leads the open elsewhere on its way, or the file
// has more than one name (a hard link), so writing it would change a file somewhere else. Neither is ever followed.
enum class RefusedFile { reparsePoint = 1, hardLinked };

inline const std::error_category& refusedFileCategory() {
    static const struct : std::error_category {
        const char* name() const noexcept override { return "refused file"; }
        std::string message(int value) const override {
            return value == static_cast<int>(RefusedFile::hardLinked)
                       ? "refused: the file has more than one name (a hard link)"
                       : "refused: a link or reparse point stands in place of the file or on its way";
        }
    } category;
    return category;
}

inline std::error_code make_error_code(RefusedFile refused) {
    return {static_cast<int>(refused), refusedFileCategory()};
}

// Opens a file for appending, not inherited by child processes. Where the file system has permission bits, a new
// file gets 0666 less the umask; in a folder shared through its group (set-group-ID, as the package's data
// folder), a file of this user's also becomes readable and writable by that group, so the boot-time service and a
// user's own server can both append to it. On Windows a reparse point or hard-linked file is refused (RefusedFile).
// nullptr and `error` set on failure.
std::FILE* openForAppend(const std::filesystem::path& path, std::error_code& error);

// Opens a file for reading, not inherited by child processes, without keeping other programs from replacing,
// renaming or deleting it meanwhile (on Windows a plain open would make the desktop app's one-step replacement of
// the configuration file fail). On Windows a reparse point or hard-linked file is refused (RefusedFile). nullptr and
// `error` set on failure.
std::FILE* openForReading(const std::filesystem::path& path, std::error_code& error);

// The current size of an open file, asked of the system (so it is right also after another program emptied
// the file); nullopt when the system cannot tell.
std::optional<std::uintmax_t> openFileSize(std::FILE* file);

// Renames `from` to `to`, replacing an existing `to` in one step. Fails (on Windows) while another program
// has `from` open without allowing deletion.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

// Socket options a listening socket needs on this platform before bind (address reuse after a restart on
// POSIX; nothing on Windows, where that option would let another program take over the port).
void prepareListener(asio::ip::tcp::acceptor& acceptor, std::error_code& error);

// Reading and writing an accepted connection without ever waiting: what the transport has ready, or
// would_block. `prepareConnection` readies a socket for the two once, where the system needs that (Windows
// switches the socket to non-blocking mode; POSIX asks per call and spares the system call). A peer that has
// closed its side reads as eof.
void prepareConnection(asio::ip::tcp::socket& socket, std::error_code& error);
std::size_t receiveNow(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer, std::error_code& error);
std::size_t sendNow(asio::ip::tcp::socket& socket, asio::const_buffer data, std::error_code& error);

// Process-wide settings made once at start: as many open connections as the system allows the process, and
// a console or pipe that went away makes writes fail instead of ending the process. On Windows: UTF-8 on the
// console, and lines end in a bare LF on the console as in the log file.
void prepareProcess();

// Turns the console's own stop events into the interrupt and terminate signals, for a signal set that
// already waits for both: on Windows Ctrl+C and Ctrl+Break become SIGINT; closing the console, logging off
// and shutting down become SIGTERM. Nothing to do where the operating system sends the signals itself.
void forwardConsoleEventsAsSignals();

// Socket failures Asio has no name for; their numbers differ between POSIX and Winsock. A failure the
// platform does not have never matches.
enum class SocketFailure { addressNotAvailable, protocolNotSupported, fileTableFull };
bool isSocketFailure(const std::error_code& error, SocketFailure failure);

// An error's text in UTF-8 (Windows describes system errors in the user's language and code page).
std::string errorText(const std::error_code& error);

}  // namespace sopora::server::platform
