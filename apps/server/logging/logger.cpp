/*
 * Turns messages into whole lines and writes them to the console and a size-limited file, either
 * directly or through a writer thread. Log, PrintConsole and PrintError all go through emit, which
 * queues the line while the writer runs and otherwise calls writeNow itself. queueMu_ guards the
 * queue and its counters, mu the streams and the file; the two are never held together, so a slow
 * write does not block callers that only queue. Close drains the queue before it closes the file.
 */
#include "logging/logger.hpp"

#include "platform/platform.hpp"
#include "sopora/protocol/server_files.hpp"

#include <array>
#include <chrono>
#include <system_error>
#include <utility>

namespace sopora::server {

namespace {

// The console and the log file are UTF-8 on every platform, whatever the path's native encoding.
std::string utf8Text(const std::filesystem::path& path) {
    // u8string yields char8_t elements, which are copied one by one into a plain char string.
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

}  // namespace

std::filesystem::path getLogDir() {
    return protocol::logFolder(platform::environmentPath("PROGRAMDATA"), platform::homeDirectory(),
                               platform::executableFolder())
        .value_or(std::filesystem::path());
}

std::string formatTimestamp(const std::tm& localTime) {
    std::array<char, 32> text{};
    // A four-digit year gives 19 characters, well inside the 32. strftime returns 0 when the text
    // does not fit, which would give an empty string.
    const auto length = std::strftime(text.data(), text.size(), "%Y/%m/%d %H:%M:%S", &localTime);
    return std::string(text.data(), length);
}

Logger::Logger(std::FILE* console, std::FILE* errorConsole, std::uintmax_t fileSizeLimit)
    : console_(console), errorConsole_(errorConsole), fileSizeLimit_(fileSizeLimit) {}

Logger::~Logger() {
    Close();
}

static std::string timestamped(std::string_view message) {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::string line = formatTimestamp(platform::localTime(now));
    line += ' ';
    line += message;
    line += '\n';
    return line;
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
        // PrintError may lock mu through emit, so this must stay ahead of the lock below. A file
        // opened earlier remains in use after a failure.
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
    // The time is taken here, so a line that waits in the queue shows when it was logged, not when
    // it was written.
    emit(Sink::logLine, timestamped(message));
}

void Logger::PrintConsole(std::string_view line) {
    emit(Sink::console, std::string(line) + '\n');
}

void Logger::PrintError(std::string_view line) {
    emit(Sink::errorConsole, std::string(line) + '\n');
}

void Logger::emit(Sink sink, std::string text) {
    {
        std::lock_guard queueLock(queueMu_);
        if (writerRunning_ && !stopping_) {
            // With 1,048,500 bytes pending, a 76-byte line just reaches the limit of 1,048,576 and
            // is queued; a 77-byte line is dropped and counted.
            if (pendingBytes_ + text.size() > kMaxPendingLogBytes) {
                ++leftOut_;
                return;
            }
            pendingBytes_ += text.size();
            ++handedOver_;
            queue_.push_back({sink, std::move(text)});
            queued_.notify_one();
            return;
        }
    }
    std::lock_guard lock(mu);
    writeNow(sink, text);
}

void Logger::writeNow(Sink sink, std::string_view text) {
    switch (sink) {
        case Sink::console:
            writeLine(console_, text);
            break;
        case Sink::errorConsole:
            writeLine(errorConsole_, text);
            break;
        case Sink::logLine:
            writeLine(console_, text);
            if (logFile != nullptr) {
                writeLine(logFile, text);
                rotateIfFull();
            }
            break;
    }
}

void Logger::startWriter() {
    std::lock_guard queueLock(queueMu_);
    if (writerRunning_) {
        return;
    }
    stopping_ = false;
    writerRunning_ = true;
    // The new thread first needs queueMu_, so it cannot pass its opening lock before writer_ is
    // assigned and this call ends.
    writer_ = std::thread([this] { writerLoop(); });
}

void Logger::writerLoop() {
    std::unique_lock queueLock(queueMu_);
    for (;;) {
        queued_.wait(queueLock, [this] { return stopping_ || !queue_.empty() || leftOut_ != 0; });
        // Stopping alone does not end the loop: queued lines and a pending left-out count are
        // written first.
        if (queue_.empty() && leftOut_ == 0) {
            return;  // stopping, and nothing waits any more
        }
        // Taking the whole queue lets callers go on queueing while this batch is written without
        // queueMu_.
        auto batch = std::exchange(queue_, {});
        const auto leftOut = std::exchange(leftOut_, 0);
        queueLock.unlock();
        std::size_t bytes = 0;
        {
            std::lock_guard lock(mu);
            for (const auto& line : batch) {
                writeNow(line.sink, line.text);
                bytes += line.text.size();
            }
            if (leftOut != 0) {
                writeNow(Sink::logLine, timestamped("⚠️ " + std::to_string(leftOut) +
                                                    " log line(s) left out: the log could not be written fast "
                                                    "enough"));
            }
        }
        queueLock.lock();
        // Subtracted only after writing, so a batch stuck on a slow disk still counts against the
        // limit. The left-out notice was never added to the counters and is not taken off.
        pendingBytes_ -= bytes;
        writtenCount_ += batch.size();
        written_.notify_all();
    }
}

void Logger::Flush() {
    std::unique_lock queueLock(queueMu_);
    // Lines queued after this point do not prolong the wait. With 10 handed over and 7 written, it
    // ends once writtenCount_ reaches 10, even if more have arrived; dropped lines are in neither
    // count.
    const auto target = handedOver_;
    written_.wait(queueLock, [&] { return !writerRunning_ || writtenCount_ >= target; });
}

void Logger::stopWriter() {
    {
        std::lock_guard queueLock(queueMu_);
        if (!writerRunning_) {
            return;
        }
        // From here emit writes directly instead of queueing, so the writer has a finite queue to
        // drain.
        stopping_ = true;
        queued_.notify_one();
    }
    // Joined without queueMu_, which the writer needs to finish. writerRunning_ stays true until
    // then, so Flush keeps waiting for lines still being drained.
    writer_.join();
    std::lock_guard queueLock(queueMu_);
    writerRunning_ = false;
    written_.notify_all();
}

// May be called again, as the destructor does: a stopped writer and a null logFile are both
// skipped. Later log lines reach the console only.
void Logger::Close() {
    stopWriter();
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
    // Checked after the write, so the line that crosses the limit stays in the old file. At the
    // default limit, 10,485,760 bytes is still kept and one byte more rotates.
    if (!size || *size <= fileSizeLimit_) {
        return;
    }
    // Closed before the rename, since a stream left open could go on writing to the renamed file.
    std::fclose(logFile);
    logFile = nullptr;
    const auto previous = logFilePath_.parent_path() / kPreviousLogFileName;
    std::error_code error;
    platform::replaceFile(logFilePath_, previous, error);
    // A failed rename (on Windows: a reader holds the file right now) keeps the old file; the next line tries
    // again, and the file grows by that line only.
    logFile = platform::openForAppend(logFilePath_, error);
    if (logFile == nullptr) {
        // Written directly because the caller already holds mu, which PrintError could try to lock
        // again. With logFile null, writeNow skips the file from now on.
        writeLine(errorConsole_, "⚠️ Could not open log file: open " + utf8Text(logFilePath_) + ": " +
                                     platform::errorText(error) + '\n');
    }
}

void Logger::writeLine(std::FILE* stream, std::string_view text) {
    // Errors are ignored on purpose: a full disk must not stop the server, and the console has the line.
    std::fwrite(text.data(), 1, text.size(), stream);
    // Without the flush a line could sit in the stream's buffer, unseen by a program following the
    // file and missing from the size rotateIfFull asks for.
    std::fflush(stream);
}

}  // namespace sopora::server
