#pragma once
// The application's one developer logger: composes a bold, coloured ANSI line per call (local ISO 8601 time,
// tag, level) and hands it to a sink. Debug builds write the line to stderr; release builds discard it, so
// nothing the user sees ever comes from here.

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace keystal {

// The colour of a level comes from its position alone, so the order of the members matters.
enum class LogLevel { info, success, warning, error, debug };

struct LogRecord {
    QString line;  // the composed ANSI line
    QString message;
    QString tag;
    LogLevel level = LogLevel::info;
};

class LoggerService {
public:
    using Sink = std::function<void(const LogRecord&)>;

    LoggerService();
    virtual ~LoggerService() = default;

    void log(const QString& message, const QString& tag = QString(), LogLevel level = LogLevel::info);
    virtual QCoro::Task<void> init();

    // Replaces where this logger's lines go; an empty sink returns it to the process-wide default.
    void setSink(Sink sink);
    // The process-wide default for loggers without a sink of their own (tests record start-up output here);
    // an empty sink restores the build's default: stderr in debug builds, nothing in release builds.
    static void setDefaultSink(Sink sink);

    static QString formatLine(std::chrono::system_clock::time_point time, const QString& message, const QString& tag,
                              LogLevel level);
    // Local time as yyyy-MM-ddTHH:mm:ss.mmm, plus three digits of microseconds only when they are not zero.
    static QString formatTime(std::chrono::system_clock::time_point time);
    static QString colourForPosition(int position);
    static QString levelName(LogLevel level);

private:
    static void _buildSink(const LogRecord& record);
    static Sink& _defaultSink();

    Sink _sink;
};

}  // namespace keystal
