#pragma once
// The server's log: every event becomes one line "YYYY/MM/DD HH:MM:SS message" on standard output and in
// "Sopora Server.log". The desktop application follows that file line by line, so a line is always written
// whole, under one mutex, and flushed at once. The file is bounded: past kLogFileSizeLimit it becomes
// "Sopora Server.log.1" (replacing an older one) and a new file starts, so a phone sending endless unknown words
// cannot fill the disk.
//
// The running server hands its lines to a writer thread (startWriter): a disk that stalls for seconds (the
// kernel throttling writers while it flushes, a network drive) or a console nobody reads must not stop the one
// thread that sends every phone its heartbeat. What waits for the writer is bounded by kMaxPendingLogBytes; lines
// beyond it are left out and counted, and the count is logged once the writer catches up.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sopora::server {

inline constexpr std::string_view kPreviousLogFileName = "Sopora Server.log.1";
inline constexpr std::uintmax_t kLogFileSizeLimit = 10 * 1024 * 1024;
inline constexpr std::size_t kMaxPendingLogBytes = 1024 * 1024;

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

    // From now on lines are written by a thread of the logger's own, in the order they were handed over; the
    // calls above return at once. Without it every line is written before the call returns.
    void startWriter();
    // Waits until every line handed over so far is written.
    void Flush();

    // Writes what is still waiting, ends the writer thread and closes the file.
    void Close();

    // Where the file is, once opened; empty otherwise.
    std::filesystem::path logFilePath() const;

private:
    enum class Sink : std::uint8_t { logLine, console, errorConsole };
    struct Pending {
        Sink sink;
        std::string text;
    };

    // Writes now, or hands over to the writer thread once it runs.
    void emit(Sink sink, std::string text);
    // Callers hold `mu`.
    void writeNow(Sink sink, std::string_view text);
    void writeLine(std::FILE* stream, std::string_view text);
    void rotateIfFull();
    void writerLoop();
    void stopWriter();

    // Guards the streams and the file.
    mutable std::mutex mu;
    // Guards what waits for the writer thread.
    std::mutex queueMu_;
    std::condition_variable queued_;
    std::condition_variable written_;
    std::vector<Pending> queue_;
    std::size_t pendingBytes_ = 0;
    std::uint64_t handedOver_ = 0;
    std::uint64_t writtenCount_ = 0;
    std::uint64_t leftOut_ = 0;
    bool writerRunning_ = false;
    bool stopping_ = false;
    std::thread writer_;
    std::FILE* console_;
    std::FILE* errorConsole_;
    std::uintmax_t fileSizeLimit_;
    std::FILE* logFile = nullptr;
    std::filesystem::path logFilePath_;
};

}  // namespace sopora::server
