// The error report: its lines in order, the optional language line and its fallback, and the theme line that
// follows the desktop rather than the application.

#include "presentation/error/app_error_info.hpp"

#include "core/desktop_config.hpp"

#include <QDateTime>
#include <QGuiApplication>
#include <QPalette>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>

namespace sopora {
namespace {

// Splitting "a\nb\n" gives "a", "b" and an empty piece, which is dropped. The check does not stop
// the test, so for a report without the final newline the real last line is lost and the callers'
// line checks fail too.
QStringList lines(const QString& report) {
    EXPECT_TRUE(report.endsWith(QLatin1Char('\n')));
    QStringList list = report.split(QLatin1Char('\n'));
    list.removeLast();
    return list;
}

TEST(AppErrorInfo, SevenLinesWithoutContextAndEightWithIt) {
    struct Case {
        const char* name;
        AppErrorInfo::AppLocaleReader appLocale;
        std::optional<QString> localeLine;
    };
    // An empty reader leaves the language line out; a reader that throws must still give a full
    // report, with "unknown" in that line.
    const Case cases[] = {
        {"no context", {}, std::nullopt},
        {"context", [] { return QStringLiteral("de"); }, QStringLiteral("App locale: de")},
        {"unreadable locale", []() -> QString { throw std::runtime_error("no layer"); },
         QStringLiteral("App locale: unknown")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One millisecond of slack for the comparison with the report's own time, which is written
        // in whole milliseconds.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        const QStringList report = lines(
            AppErrorInfo::collect(std::make_exception_ptr(std::runtime_error("translations missing")), c.appLocale));
        // Six prefixed lines and the error make seven; the language line goes between them, at
        // index 6. Fatal, because the checks below index into the list.
        ASSERT_EQ(report.size(), c.localeLine ? 8 : 7);
        const QStringList prefixes = {"Timestamp: ", "Version: ", "Platform: ", "Qt: ", "Device locale: ", "Theme: "};
        for (int i = 0; i < prefixes.size(); ++i) {
            EXPECT_TRUE(report[i].startsWith(prefixes[i])) << report[i].toStdString();
        }
        // UTC, with milliseconds, as ISO 8601.
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Timestamp: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                        .match(report[0])
                        .hasMatch())
            << report[0].toStdString();
        // "Timestamp: " is 11 characters long, so the rest is the bare time.
        EXPECT_GE(QDateTime::fromString(report[0].mid(11), Qt::ISODateWithMs), before);
        EXPECT_EQ(report[1], QStringLiteral("Version: ") + appVersion());
        if (c.localeLine) {
            EXPECT_EQ(report[6], *c.localeLine);
        }
        EXPECT_EQ(report.last(), QStringLiteral("Error: translations missing"));
    }
}

TEST(AppErrorInfo, ThemeLineFollowsTheDesktopsScheme) {
    // The palette belongs to the whole application, so it is put back at the end for the tests
    // that follow.
    const QPalette original = QGuiApplication::palette();
    struct Case {
        QColor window;
        QString line;
    };
    for (const Case& c :
         {Case{QColor(0x20, 0x20, 0x20), "Theme: dark"}, Case{QColor(0xF0, 0xF0, 0xF0), "Theme: light"}}) {
        QPalette palette = original;
        palette.setColor(QPalette::Window, c.window);
        QGuiApplication::setPalette(palette);
        // Index 5 is the theme line, after the five lines from the timestamp to the device locale.
        EXPECT_EQ(lines(AppErrorInfo::collect(QStringLiteral("x")))[5], c.line);
    }
    QGuiApplication::setPalette(original);
}

}  // namespace
}  // namespace sopora
