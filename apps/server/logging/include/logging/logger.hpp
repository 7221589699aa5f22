#pragma once
// The server's log: every event becomes one line "YYYY/MM/DD HH:MM:SS message" on standard output and in
// "Sopora Server.log". The desktop application follows that file line by line, so a line is always written
// whole, under one mutex, and flushed at once.

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace sopora::server {

// The log file's folder for this process (the rule is protocol::logFolder); empty when neither PROGRAMDATA nor
// the home folder is known.
std::filesystem::path getLogDir();

// "2025/01/31 09:05:07": local time, zero-padded, no fractions, no zone.
std::string formatTimestamp(const std::tm& localTime);

// One log for the whole process, shared by all tasks; safe to call from any thread.
class Logger {
public:
    explicit Logger(std::FILE* console = stdout, std::FILE* errorConsole = stderr);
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

    mutable std::mutex mu;
    std::FILE* console_;
    std::FILE* errorConsole_;
    std::FILE* logFile = nullptr;
    std::filesystem::path logFilePath_;
};

}  // namespace sopora::server
