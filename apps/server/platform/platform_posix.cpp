/*
 * Wraps POSIX and Linux calls for the rest of the server: paths and environment, opening and
 * replacing files, socket transfers, process limits and signals. The file functions report
 * failures in std::system_category, the socket transfers in Asio's system category, and
 * isSocketFailure compares against the latter. Sockets need no set-up in prepareConnection because
 * receiveNow and sendNow ask for non-blocking behaviour on each call.
 */
#include "platform/platform.hpp"

#include <asio/error.hpp>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace sopora::server::platform {

std::optional<std::filesystem::path> executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> homeDirectory() {
    // An unset HOME and one set to nothing both arrive as an empty path, so both give nullopt.
    auto home = environmentPath("HOME");
    if (home.empty()) {
        return std::nullopt;
    }
    return home;
}

std::filesystem::path environmentPath(const char* name) {
    const char* value = std::getenv(name);
    // A path must not be built from a null pointer, so an unset variable is turned into an empty
    // path first.
    return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

std::tm localTime(std::time_t moment) {
    // localtime_r fills this local buffer, so threads do not share the static one that localtime
    // returns.
    std::tm result{};
    ::localtime_r(&moment, &result);
    return result;
}

namespace {

// A set-group-ID folder is shared by the members of its group, whatever their umask: a file of ours in it gets the
// group's read and write bits. Best effort: where that fails, the file keeps the bits the umask gave it.
void shareWithFolderGroup(int fd, const std::filesystem::path& file) {
    // A bare file name has no parent path, and stat on an empty path would fail, so the current
    // folder stands in.
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    struct stat folderInfo {};
    struct stat fileInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0 || (folderInfo.st_mode & S_ISGID) == 0) {
        return;
    }
    // An unprivileged process may change the mode of its own files only; one created by another
    // group member is left alone.
    if (::fstat(fd, &fileInfo) != 0 || fileInfo.st_uid != ::geteuid()) {
        return;
    }
    // Masking with 07777 drops the file type bits and keeps the permissions. With umask 022 a new
    // file has 0644, which becomes 0664 here.
    const mode_t shared = (fileInfo.st_mode & 07777) | S_IRGRP | S_IWGRP;
    if (shared != (fileInfo.st_mode & 07777)) {
        ::fchmod(fd, shared);
    }
}

}  // namespace

// Null means failure, with the reason in `error`; on success `error` is not touched, so callers
// should test the pointer. The caller closes the stream, which closes the descriptor too.
std::FILE* openForAppend(const std::filesystem::path& path, std::error_code& error) {
    // O_APPEND moves each write to the current end of the file, even if it was truncated
    // meanwhile. O_CLOEXEC keeps the descriptor out of programs the server starts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error.assign(errno, std::system_category());
        return nullptr;
    }
    shareWithFolderGroup(fd, path);
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        // errno is saved before close, which could overwrite it. A failed fdopen does not take
        // over the descriptor, so it would leak without the close.
        error.assign(errno, std::system_category());
        ::close(fd);
    }
    return file;
}

std::FILE* openForReading(const std::filesystem::path& path, std::error_code& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error.assign(errno, std::system_category());
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "r");
    if (file == nullptr) {
        error.assign(errno, std::system_category());
        ::close(fd);
    }
    return file;
}

// The size is what the kernel knows: bytes still waiting in the stream's own buffer are not
// counted until it is flushed.
std::optional<std::uintmax_t> openFileSize(std::FILE* file) {
    struct stat status {};
    if (::fstat(::fileno(file), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uintmax_t>(status.st_size);
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
    error.clear();
    // rename swaps the target in one step, so readers see the old file or the new one. Both paths
    // must be on the same file system, otherwise it fails with EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error.assign(errno, std::system_category());
    }
}

void prepareListener(asio::ip::tcp::acceptor& acceptor, std::error_code& error) {
    // A restart right after a stop must not fail on connections still in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
}

void prepareConnection(asio::ip::tcp::socket&, std::error_code& error) {
    error.clear();
}

// Returns at once: with no data waiting, the result is 0 and `error` holds EAGAIN. A call
// interrupted by a signal is repeated rather than reported.
std::size_t receiveNow(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer, std::error_code& error) {
    for (;;) {
        const auto received = ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received > 0) {
            error.clear();
            return static_cast<std::size_t>(received);
        }
        if (received == 0) {
            // recv returns 0 both when the peer has closed and when asked for zero bytes; the
            // buffer size tells them apart, so an empty buffer is not mistaken for the end.
            error = buffer.size() == 0 ? std::error_code{} : std::error_code(asio::error::eof);
            return 0;
        }
        if (errno != EINTR) {
            error.assign(errno, asio::error::get_system_category());
            return 0;
        }
    }
}

std::size_t sendNow(asio::ip::tcp::socket& socket, asio::const_buffer data, std::error_code& error) {
    for (;;) {
        // The kernel may take just part of the data, for example 4096 of 10000 bytes; the caller
        // must send the rest. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal.
        const auto sent = ::send(socket.native_handle(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            error.clear();
            return static_cast<std::size_t>(sent);
        }
        if (errno != EINTR) {
            error.assign(errno, asio::error::get_system_category());
            return 0;
        }
    }
}

void prepareProcess() {
    // Console and log writes report errors instead; a closed pipe must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    // Connections and open files each take a descriptor. The soft limit may be raised to the hard
    // one without privileges, for example from 1024 to 4096; if that fails, the old limit stays.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void forwardConsoleEventsAsSignals() {}

bool isSocketFailure(const std::error_code& error, SocketFailure failure) {
    // Socket errors come in Asio's own system category, which does not compare equal to std::errc.
    const auto code = [](int value) { return std::error_code(value, asio::error::get_system_category()); };
    switch (failure) {
        case SocketFailure::addressNotAvailable:
            return error == code(EADDRNOTAVAIL);
        case SocketFailure::protocolNotSupported:
            return error == code(EPROTONOSUPPORT);
        // ENFILE is the system-wide table being full; the per-process limit is EMFILE, which does
        // not match here.
        case SocketFailure::fileTableFull:
            return error == code(ENFILE);
    }
    return false;
}

std::string errorText(const std::error_code& error) {
    return error.message();
}

}  // namespace sopora::server::platform
