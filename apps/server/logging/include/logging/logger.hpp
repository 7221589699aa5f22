#pragma once
// The server's log: every event becomes one line "YYYY/MM/DD HH:MM:SS message" on standard output and in
// "Sopora Server.log". The desktop application follows that file line by line, so a line is always written
// whole, under one mutex, and flushed at once. The file is bounded: past kLogFileSizeLimit it becomes
// "Sopora Server.log.1" (replacing an older one) and a new file starts, so a phone sending endless unknown words
// cannot fill the disk.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace sopora::server {

inline constexpr std::string_view kPreviousLogFileName = "Sopora Server.log.1";
inline constexpr std::uintmax_t kLogFileSizeLimit = 10 * 1024 * 1024;

// The log file's folder for this process (the rule is protocol::logFolder); empty when neither PROGRAMDATA nor
// the home folder is known.
std::filesystem::path getLogDir();

// "2025/01/31 09:05:07": local time, zero-padded, no fractions, no zone.
std::string formatTimestamp(const std::tm& localTime);

// One log for the whole process, shared by all tasks; safe to call from any thread.
class Logger {
public:
    // `fileSizeLimit`: the size past which the file is set aside and a new one started.
    explicit Logger(std::FILE* console = stdout, std::FILE* errorConsole = stderr,
                    std::uintmax_t fileSizeLimit = kLogFileSizeLimit);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Opens <getLogDir()>/Sopora Server.log for appending; without a directory the log stays console-only.
    void openLogFile();
    void openLogFile(const std::filesystem::path& directory);

    // Writes one timestamped line to the console and, when open, to the log file.
    void Log(std::string_view message);

    // Console-only lines without timestamp (write errors, command start failures on standard output; start-up
    // failures on standard error). They share the mutex so they never cut into a log line.
    void PrintConsole(std::string_view line);
    void PrintError(std::string_view line);

    void Close();

    // Where the file is, once opened; empty otherwise.
    std::filesystem::path logFilePath() const;

private:
    void writeLine(std::FILE* stream, std::string_view text);
    void rotateIfFull();

    mutable std::mutex mu;
    std::FILE* console_;
    std::FILE* errorConsole_;
    std::uintmax_t fileSizeLimit_;
    std::FILE* logFile = nullptr;
    std::filesystem::path logFilePath_;
};

}  // namespace sopora::server
