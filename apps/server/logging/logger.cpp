#include "logging/logger.hpp"

#include <array>
#include <chrono>
#include <system_error>

#include "platform/platform.hpp"
#include "sopora/protocol/server_files.hpp"

namespace sopora::server {

namespace {

// The console and the log file are UTF-8 on every platform, whatever the path's native encoding.
std::string utf8Text(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

}  // namespace

std::filesystem::path getLogDir() {
    return protocol::logFolder(platform::environmentPath("PROGRAMDATA"), platform::homeDirectory())
        .value_or(std::filesystem::path());
}

std::string formatTimestamp(const std::tm& localTime) {
    std::array<char, 32> text{};
    const auto length = std::strftime(text.data(), text.size(), "%Y/%m/%d %H:%M:%S", &localTime);
    return std::string(text.data(), length);
}

Logger::Logger(std::FILE* console, std::FILE* errorConsole, std::uintmax_t fileSizeLimit)
    : console_(console), errorConsole_(errorConsole), fileSizeLimit_(fileSizeLimit) {}

Logger::~Logger() {
    Close();
}

void Logger::openLogFile() {
    const auto directory = getLogDir();
    if (directory.empty()) {
        return;
    }
    openLogFile(directory);
}

void Logger::openLogFile(const std::filesystem::path& directory) {
    // A failure here shows up as the open error below, which names the file.
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);

    const auto path = directory / protocol::kLogFileName;
    std::error_code error;
    std::FILE* file = platform::openForAppend(path, error);
    if (file == nullptr) {
        PrintError("⚠️ Could not open log file: open " + utf8Text(path) + ": " + platform::errorText(error));
        return;
    }
    std::lock_guard lock(mu);
    if (logFile != nullptr) {
        std::fclose(logFile);
    }
    logFile = file;
    logFilePath_ = path;
}

void Logger::Log(std::string_view message) {
    std::lock_guard lock(mu);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::string line = formatTimestamp(platform::localTime(now));
    line += ' ';
    line += message;
    line += '\n';
    writeLine(console_, line);
    if (logFile != nullptr) {
        writeLine(logFile, line);
        rotateIfFull();
    }
}

void Logger::PrintConsole(std::string_view line) {
    std::lock_guard lock(mu);
    writeLine(console_, std::string(line) + '\n');
}

void Logger::PrintError(std::string_view line) {
    std::lock_guard lock(mu);
    writeLine(errorConsole_, std::string(line) + '\n');
}

void Logger::Close() {
    std::lock_guard lock(mu);
    if (logFile != nullptr) {
        std::fclose(logFile);
        logFile = nullptr;
    }
}

std::filesystem::path Logger::logFilePath() const {
    std::lock_guard lock(mu);
    return logFilePath_;
}

void Logger::rotateIfFull() {
    // The size is asked of the file, not counted here: the desktop app may have emptied it meanwhile.
    const auto size = platform::openFileSize(logFile);
    if (!size || *size <= fileSizeLimit_) {
        return;
    }
    std::fclose(logFile);
    logFile = nullptr;
    const auto previous = logFilePath_.parent_path() / kPreviousLogFileName;
    std::error_code error;
    platform::replaceFile(logFilePath_, previous, error);
    // A failed rename (on Windows: a reader holds the file right now) keeps the old file; the next line tries
    // again, and the file grows by that line only.
    logFile = platform::openForAppend(logFilePath_, error);
    if (logFile == nullptr) {
        writeLine(errorConsole_, "⚠️ Could not open log file: open " + utf8Text(logFilePath_) + ": " +
                                     platform::errorText(error) + '\n');
    }
}

void Logger::writeLine(std::FILE* stream, std::string_view text) {
    // Errors are ignored on purpose: a full disk must not stop the server, and the console has the line.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace sopora::server
