#include "logging/logger.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <array>
#include <regex>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sopora::server {
namespace {

using test::IsolatedEnvironment;
using test::ScopedEnv;

const std::regex kLinePattern(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");

TEST(Logger, TimestampFormat) {
    std::tm morning{};
    morning.tm_year = 2025 - 1900;
    morning.tm_mon = 0;
    morning.tm_mday = 31;
    morning.tm_hour = 9;
    morning.tm_min = 5;
    morning.tm_sec = 7;
    EXPECT_EQ(formatTimestamp(morning), "2025/01/31 09:05:07");

    std::tm evening = morning;
    evening.tm_mon = 11;
    evening.tm_mday = 1;
    evening.tm_hour = 23;
    evening.tm_min = 59;
    evening.tm_sec = 0;
    EXPECT_EQ(formatTimestamp(evening), "2025/12/01 23:59:00");
}

TEST(Logger, LogDirectoryFollowsProgramDataThenHome) {
    IsolatedEnvironment env;
    EXPECT_EQ(getLogDir(), env.programData() / "Sopora");
    {
        ScopedEnv empty("PROGRAMDATA", "");
        EXPECT_EQ(getLogDir(), env.home() / ".sopora");
        ScopedEnv noHome("HOME", std::nullopt);
        EXPECT_EQ(getLogDir(), std::filesystem::path());
    }
}

TEST(Logger, WritesTheSameTimestampedLinesToConsoleAndFileAndAppends) {
    IsolatedEnvironment env;
    const auto consolePath = env.root() / "console.txt";
    std::FILE* console = std::fopen(consolePath.c_str(), "w");
    for (int run = 0; run < 2; ++run) {
        Logger logger(console, console);
        logger.openLogFile();
        logger.Log("=== Sopora Server ===");
        logger.Log("[+] Device connected: 127.0.0.1 (app v1.0) 🚀");
        logger.PrintConsole("⚠️ Write error: Broken pipe");
    }
    std::fclose(console);

    const auto logPath = env.programData() / "Sopora" / "Sopora Server.log";
    const auto file = test::lines(test::readFile(logPath));
    ASSERT_EQ(file.size(), 4u);  // the second run appended
    for (const auto& line : file) {
        EXPECT_TRUE(std::regex_match(line, kLinePattern)) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }
    EXPECT_EQ(file[0].substr(20), "=== Sopora Server ===");
    EXPECT_EQ(file[1].substr(20), "[+] Device connected: 127.0.0.1 (app v1.0) 🚀");

    // Console: the same lines, plus the console-only line without a timestamp, which never reaches the file.
    const auto consoleLines = test::lines(test::readFile(consolePath));
    ASSERT_EQ(consoleLines.size(), 6u);
    EXPECT_EQ(consoleLines[2], "⚠️ Write error: Broken pipe");
    EXPECT_EQ(consoleLines[0].substr(20), file[0].substr(20));
}

TEST(Logger, WithoutHomeOrProgramDataLogsToConsoleOnly) {
    IsolatedEnvironment env;
    ScopedEnv noProgramData("PROGRAMDATA", std::nullopt);
    ScopedEnv noHome("HOME", std::nullopt);
    const auto consolePath = env.root() / "console.txt";
    std::FILE* console = std::fopen(consolePath.c_str(), "w");
    {
        Logger logger(console, console);
        logger.openLogFile();
        EXPECT_TRUE(logger.logFilePath().empty());
        logger.Log("Waiting for connections...");
    }
    std::fclose(console);
    const auto text = test::readFile(consolePath);
    EXPECT_EQ(test::lines(text).size(), 1u);
    EXPECT_NE(text.find("Waiting for connections..."), std::string::npos);
}

// A small limit stands in for the 10 MiB of a real run. Every line below is 20 + 49 + 1 = 70 bytes, so the
// third line in a file crosses 200 bytes.
class BoundedLogFile : public ::testing::Test {
protected:
    static constexpr std::uintmax_t kLimit = 200;

    static std::string message(int number) {
        std::string text = "[?] Unknown command \"flood " + std::to_string(number) + "\" from 10.0.0.7";
        text.resize(49, '.');
        return text;
    }

    ~BoundedLogFile() override { finish(); }

    // Closes the log and the console so both can be read whole.
    void finish() {
        if (console != nullptr) {
            logger.Close();
            std::fclose(console);
            console = nullptr;
        }
    }

    std::filesystem::path current() const { return env.programData() / "Sopora" / "Sopora Server.log"; }
    std::filesystem::path previous() const { return env.programData() / "Sopora" / "Sopora Server.log.1"; }
    std::vector<std::string> messagesIn(const std::filesystem::path& path) const {
        return test::logMessages(test::readFile(path));
    }

    IsolatedEnvironment env;
    std::filesystem::path consolePath = env.root() / "console.txt";
    std::FILE* console = std::fopen(consolePath.c_str(), "w");
    Logger logger{console, console, kLimit};
};

TEST_F(BoundedLogFile, TheLineThatCrossesTheLimitEndsTheFileWhichReplacesTheOlderOne) {
    logger.openLogFile();
    for (int number = 1; number <= 3; ++number) {
        logger.Log(message(number));
    }
    EXPECT_EQ(messagesIn(previous()), (std::vector{message(1), message(2), message(3)}));
    EXPECT_TRUE(std::filesystem::exists(current()));
    EXPECT_TRUE(messagesIn(current()).empty());

    for (int number = 4; number <= 7; ++number) {
        logger.Log(message(number));
    }
    EXPECT_EQ(messagesIn(previous()), (std::vector{message(4), message(5), message(6)}));
    EXPECT_EQ(messagesIn(current()), std::vector{message(7)});
    finish();

    // The console is not bounded: it shows every line.
    const auto consoleMessages = test::logMessages(test::readFile(consolePath));
    ASSERT_EQ(consoleMessages.size(), 7u);
    EXPECT_EQ(consoleMessages.back(), message(7));
}

TEST_F(BoundedLogFile, AFileEmptiedByTheDesktopAppCountsFromZeroAgain) {
    logger.openLogFile();
    logger.Log(message(1));
    logger.Log(message(2));
    std::filesystem::resize_file(current(), 0);  // what clearing the log in the desktop app does
    logger.Log(message(3));
    logger.Log(message(4));
    EXPECT_FALSE(std::filesystem::exists(previous()));
    EXPECT_EQ(messagesIn(current()), (std::vector{message(3), message(4)}));
}

TEST_F(BoundedLogFile, AFileAlreadyPastTheLimitIsSetAsideAfterTheNextLine) {
    test::writeFile(current(), std::string(kLimit + 1, 'x') + '\n');
    logger.openLogFile();
    logger.Log(message(1));
    const auto old = test::readFile(previous());
    EXPECT_EQ(old.find(message(1)), kLimit + 2 + 20);
    EXPECT_TRUE(messagesIn(current()).empty());
}

TEST(Logger, UnopenableFileIsReportedOnceAndTheConsoleStillWorks) {
    IsolatedEnvironment env;
    // The log file's name is taken by a directory.
    std::filesystem::create_directories(env.programData() / "Sopora" / "Sopora Server.log");
    const auto outPath = env.root() / "out.txt";
    const auto errPath = env.root() / "err.txt";
    std::FILE* out = std::fopen(outPath.c_str(), "w");
    std::FILE* err = std::fopen(errPath.c_str(), "w");
    {
        Logger logger(out, err);
        logger.openLogFile();
        logger.Log("=== Sopora Server ===");
    }
    std::fclose(out);
    std::fclose(err);
    const auto errors = test::readFile(errPath);
    EXPECT_EQ(errors.rfind("⚠️ Could not open log file: open ", 0), 0u) << errors;
    EXPECT_NE(errors.find("Sopora Server.log: Is a directory"), std::string::npos) << errors;
    EXPECT_EQ(test::lines(errors).size(), 1u);
    EXPECT_NE(test::readFile(outPath).find("=== Sopora Server ==="), std::string::npos);
}

#ifndef _WIN32
// The package's data folder is set-group-ID and shared with the users of the desktop app: a log file the server
// opens there must be readable and writable by that group whatever the umask, so the desktop can follow and empty
// it and the boot-time service and a user's own server can both append. An ordinary folder keeps the umask's bits.
TEST(Logger, LogFileIsGroupWritableOnlyInAGroupSharedFolder) {
    using std::filesystem::perms;
    struct RestoreUmask {
        mode_t previous = ::umask(022);
        ~RestoreUmask() { ::umask(previous); }
    } restoreUmask;
    const perms plain = perms::owner_all | perms::group_read | perms::group_exec;
    const perms shared = perms::owner_all | perms::group_all | perms::set_gid;
    const perms userFile = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    const perms sharedFile = userFile | perms::group_write;
    struct Case {
        const char* name;
        perms folder;
        std::optional<perms> existing;  // the file's bits before the server opens it
        perms expected;
    };
    const Case cases[] = {
        {"plain", plain, std::nullopt, userFile},
        {"shared", shared, std::nullopt, sharedFile},
        // A file an earlier run left without the group's bits gets them too.
        {"shared-existing", shared, perms::owner_read | perms::owner_write,
         perms::owner_read | perms::owner_write | perms::group_read | perms::group_write},
        {"plain-existing", plain, perms::owner_read | perms::owner_write, perms::owner_read | perms::owner_write},
    };
    IsolatedEnvironment env;
    std::FILE* console = std::fopen("/dev/null", "w");
    ASSERT_NE(console, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = env.root() / c.name;
        const auto file = folder / "Sopora Server.log";
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, c.folder);
        if (c.existing) {
            std::fclose(std::fopen(file.c_str(), "w"));
            std::filesystem::permissions(file, *c.existing);
        }
        Logger logger(console, console);
        logger.openLogFile(folder);
        ASSERT_EQ(logger.logFilePath(), file);
        EXPECT_EQ(std::filesystem::status(file).permissions(), c.expected);
    }
    std::fclose(console);
}
#endif

// Written at once and through the writer thread alike.
class LoggerWriting : public ::testing::TestWithParam<bool> {};

TEST_P(LoggerWriting, ConcurrentLinesStayWholeAndInTheSameOrderEverywhere) {
    IsolatedEnvironment env;
    const auto consolePath = env.root() / "console.txt";
    std::FILE* console = std::fopen(consolePath.c_str(), "w");
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    {
        Logger logger(console, console);
        logger.openLogFile();
        if (GetParam()) {
            logger.startWriter();
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&logger, t] {
                const std::string filler(200, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) {
                    logger.Log("[STATUS] Check from 10.0.0." + std::to_string(t) + " " + filler);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    std::fclose(console);
    const auto fileText = test::readFile(env.programData() / "Sopora" / "Sopora Server.log");
    const auto consoleText = test::readFile(consolePath);
    EXPECT_EQ(fileText, consoleText);
    const auto all = test::lines(fileText);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kLines));
    const std::regex whole(
        R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[STATUS\] Check from 10\.0\.0\.(\d) ([a-d])\2{199})");
    for (const auto& line : all) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        EXPECT_EQ(match[2].str()[0], static_cast<char>('a' + std::stoi(match[1].str())));
    }
}

INSTANTIATE_TEST_SUITE_P(AtOnceAndThroughTheWriter, LoggerWriting, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThroughTheWriter" : "AtOnce");
                         });

#ifndef _WIN32
// The server's one thread must go on while the console (or the disk) stands still: nothing waits for the writer
// but a bounded amount of text, lines past that bound are counted, and the count reaches the log afterwards.
TEST(Logger, AStalledConsoleNeitherBlocksTheCallerNorGrowsWithoutBound) {
    IsolatedEnvironment env;
    std::array<int, 2> fds{};
    ASSERT_EQ(::pipe(fds.data()), 0);
    // What the pipe holds before a writer waits: the system's, not an assumed 64 KiB.
    const int pipeBytes = ::fcntl(fds[1], F_GETPIPE_SZ);
    ASSERT_GT(pipeBytes, 0);
    std::FILE* console = ::fdopen(fds[1], "w");
    const std::string filler(1000, 'x');
    constexpr int kLines = 3000;  // about 3 MB: past the pipe's buffer and past the bound
    {
        Logger logger(console, console);
        logger.openLogFile();
        logger.startWriter();
        for (int i = 0; i < kLines; ++i) {
            logger.Log("[?] Unknown command \"" + filler + "\" from 10.0.0.7 #" + std::to_string(i));
        }
        // Only now does anyone read the console.
        std::thread reader([fd = fds[0]] {
            std::array<char, 65536> buffer{};
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
        });
        logger.Flush();
        logger.Close();
        std::fclose(console);
        reader.join();
    }
    ::close(fds[0]);

    const auto messages = test::logMessages(test::readFile(env.programData() / "Sopora" / "Sopora Server.log") +
                                            test::readFile(env.programData() / "Sopora" / "Sopora Server.log.1"));
    // Lines keep their order; each gap is told by a count, right after the lines written before it was noticed.
    const std::regex leftOut(R"(⚠️ (\d+) log line\(s\) left out: the log could not be written fast enough)");
    const std::regex request(R"(\[\?\] Unknown command "x+" from 10\.0\.0\.7 #(\d+))");
    std::size_t written = 0;
    std::size_t counted = 0;
    long last = -1;
    for (const auto& message : messages) {
        std::smatch match;
        if (std::regex_match(message, match, leftOut)) {
            counted += std::stoul(match[1].str());
        } else {
            ASSERT_TRUE(std::regex_match(message, match, request)) << message;
            const long number = std::stol(match[1].str());
            EXPECT_GT(number, last);
            last = number;
            ++written;
        }
    }
    EXPECT_GT(counted, 0u);
    EXPECT_EQ(written + counted, static_cast<std::size_t>(kLines));
    // The bound, plus what the pipe took.
    EXPECT_LE(written * 1050, kMaxPendingLogBytes + static_cast<std::size_t>(pipeBytes) + 2 * 1050);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(std::regex_match(messages.back(), leftOut)) << "the count of the last gap comes last";
}
#endif

}  // namespace
}  // namespace sopora::server
