/*
 * Pins the exact text of log entries and the way of a record from log() to the sink. The
 * formatting functions are static and take the time as an argument, so whole lines can be compared
 * against a fixed moment. The last test instead attaches a recorder to a logger and reads back the
 * structured records.
 */
#include "keystal/services/logger_service.hpp"

#include "test_environment.hpp"

#include <QDateTime>

#include <gtest/gtest.h>

using keystal::LoggerService;
using keystal::LogLevel;
using namespace std::chrono;

namespace {

const QString kEsc = QStringLiteral("\x1b");

// Takes the fields as local time, which is also what formatTime prints, so the expected strings do
// not depend on the time zone of the machine.
system_clock::time_point localTime(int year, int month, int day, int h, int m, int s, int ms) {
    const QDateTime dt(QDate(year, month, day), QTime(h, m, s, ms));
    return system_clock::time_point(milliseconds(dt.toMSecsSinceEpoch()));
}

}  // namespace

TEST(LoggerService, TimeHasMillisecondsAndMicrosecondsOnlyWhenNotZero) {
    const auto base = localTime(2025, 3, 1, 14, 5, 9, 123);
    EXPECT_EQ(LoggerService::formatTime(base), "2025-03-01T14:05:09.123");
    EXPECT_EQ(LoggerService::formatTime(base + microseconds(456)), "2025-03-01T14:05:09.123456");
    // Microseconds follow as three digits with leading zeros: 123 ms plus 5 µs gives .123005,
    // while zero microseconds add nothing and leave .123.
    EXPECT_EQ(LoggerService::formatTime(base + microseconds(5)), "2025-03-01T14:05:09.123005");
    EXPECT_EQ(LoggerService::formatTime(localTime(2025, 12, 31, 0, 0, 0, 0)), "2025-12-31T00:00:00.000");
    // Below a microsecond is not part of the text.
    EXPECT_EQ(LoggerService::formatTime(base + nanoseconds(999)), "2025-03-01T14:05:09.123");
}

// The line is built as bold, colour, bracketed head, reset, message, reset. The message follows
// the first reset and therefore appears in the terminal's normal style; only the head carries the
// level's colour.
TEST(LoggerService, LineIsBoldColouredByLevelWithTagAndUpperCaseLevel) {
    const auto t = localTime(2025, 3, 1, 14, 5, 9, 123);
    const struct {
        LogLevel level;
        const char* colour;
        const char* name;
    } cases[] = {{LogLevel::info, "[34m", "INFO"},
                 {LogLevel::success, "[32m", "SUCCESS"},
                 {LogLevel::warning, "[33m", "WARNING"},
                 {LogLevel::error, "[31m", "ERROR"},
                 {LogLevel::debug, "[36m", "DEBUG"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected = kEsc + "[1m" + kEsc + c.colour + "[2025-03-01T14:05:09.123][StartupService][" +
                                 c.name + "]" + kEsc + "[0m 🚀 Initializing services..." + kEsc + "[0m";
        EXPECT_EQ(LoggerService::formatLine(t, "🚀 Initializing services...", "StartupService", c.level), expected);
    }
}

// Position 0 gives the code that info uses above, 3 that of error and 4 that of debug. Positions
// past the end, such as 17, repeat the last colour instead of failing.
TEST(LoggerService, ColourDependsOnPositionOnlyAndEveryLaterPositionIsCyan) {
    EXPECT_EQ(LoggerService::colourForPosition(0), kEsc + "[34m");
    EXPECT_EQ(LoggerService::colourForPosition(3), kEsc + "[31m");
    for (int position : {4, 5, 17}) {
        EXPECT_EQ(LoggerService::colourForPosition(position), kEsc + "[36m") << position;
    }
}

// An empty tag keeps its brackets, so the level stays the third field of the head. The line break
// in the message is passed through unescaped, and the closing reset comes after the last line.
TEST(LoggerService, EmptyTagAndMultiLineMessageStayOneEntry) {
    const auto t = localTime(2025, 3, 1, 14, 5, 9, 123);
    const QString line = LoggerService::formatLine(t, "boom\n#0 frame", "", LogLevel::error);
    EXPECT_TRUE(line.contains("[2025-03-01T14:05:09.123][][ERROR]")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(" boom\n#0 frame" + kEsc + "[0m"));
}

TEST(LoggerService, LogDefaultsToInfoAndHandsTheRecordToTheSink) {
    LoggerService logger;
    keystal::testing::LogRecorder recorder(logger);
    logger.log("hello", "Tag");
    // init() logs a message of its own, which supplies the second record.
    keystal::testing::runTask(logger.init());

    ASSERT_EQ(recorder.records().size(), 2u);
    const auto& first = recorder.records()[0];
    EXPECT_EQ(first.level, LogLevel::info);
    EXPECT_TRUE(first.line.startsWith(kEsc + "[1m" + kEsc + "[34m["));
    EXPECT_TRUE(first.line.contains("][Tag][INFO]"));
    const auto& second = recorder.records()[1];
    EXPECT_EQ(second.message, "✅ Logger Service initialized");
    EXPECT_EQ(second.tag, "Logger Service");
    EXPECT_EQ(second.level, LogLevel::success);
}
