/*
 * Formats log messages as coloured terminal lines and passes them, with their raw parts, to a
 * sink. log uses the sink set on the instance if there is one, otherwise the default sink shared
 * by the whole process, which writes to stderr when QT_DEBUG is defined and does nothing
 * otherwise.
 */
#include "keystal/services/logger_service.hpp"

#include <QDateTime>

#include <cstdio>

namespace keystal {

namespace {
const QString kEscape = QStringLiteral("\x1b");
}  // namespace

LoggerService::LoggerService() = default;

void LoggerService::log(const QString& message, const QString& tag, LogLevel level) {
    LogRecord record{formatLine(std::chrono::system_clock::now(), message, tag, level), message, tag, level};
    (_sink ? _sink : _defaultSink())(record);
}

QCoro::Task<void> LoggerService::init() {
    log(QStringLiteral("✅ Logger Service initialized"), QStringLiteral("Logger Service"), LogLevel::success);
    co_return;
}

void LoggerService::setSink(Sink sink) {
    _sink = std::move(sink);
}

// An empty sink restores the built-in one, so _defaultSink always holds something callable for
// log.
void LoggerService::setDefaultSink(Sink sink) {
    _defaultSink() = sink ? std::move(sink) : Sink(&LoggerService::_buildSink);
}

LoggerService::Sink& LoggerService::_defaultSink() {
    static Sink sink(&LoggerService::_buildSink);
    return sink;
}

QString LoggerService::formatLine(std::chrono::system_clock::time_point time, const QString& message,
                                  const QString& tag, LogLevel level) {
    // Only the bracketed head is bold and coloured, as the reset comes before the message. The
    // colour follows the enumerator's numeric value, so reordering LogLevel shifts the colours but
    // not the names.
    return kEscape + QStringLiteral("[1m") + colourForPosition(static_cast<int>(level)) + QLatin1Char('[') +
           formatTime(time) + QStringLiteral("][") + tag + QStringLiteral("][") + levelName(level) + QLatin1Char(']') +
           kEscape + QStringLiteral("[0m ") + message + kEscape + QStringLiteral("[0m");
}

QString LoggerService::formatTime(std::chrono::system_clock::time_point time) {
    const auto micros = std::chrono::floor<std::chrono::microseconds>(time.time_since_epoch()).count();
    // Rounds down for times before 1970 too, which keeps microPart within 0 to 999: -1 µs gives
    // millis (-1 - 999) / 1000 = -1 and microPart -1 + 1000 = 999.
    const qint64 millis = micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
    const auto microPart = static_cast<int>(micros - millis * 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    // The three extra digits follow the milliseconds directly: 1234005 µs ends in ".234" plus
    // "005", while 1234000 µs ends in ".234".
    if (microPart != 0) {
        text += QStringLiteral("%1").arg(microPart, 3, 10, QLatin1Char('0'));
    }
    return text;
}

QString LoggerService::colourForPosition(int position) {
    switch (position) {
        case 0:
            return kEscape + QStringLiteral("[34m");
        case 1:
            return kEscape + QStringLiteral("[32m");
        case 2:
            return kEscape + QStringLiteral("[33m");
        case 3:
            return kEscape + QStringLiteral("[31m");
        default:
            return kEscape + QStringLiteral("[36m");
    }
}

QString LoggerService::levelName(LogLevel level) {
    switch (level) {
        case LogLevel::info:
            return QStringLiteral("INFO");
        case LogLevel::success:
            return QStringLiteral("SUCCESS");
        case LogLevel::warning:
            return QStringLiteral("WARNING");
        case LogLevel::error:
            return QStringLiteral("ERROR");
        case LogLevel::debug:
            return QStringLiteral("DEBUG");
    }
    // Reached only by a value cast from outside the enumerators.
    return QStringLiteral("UNKNOWN");
}

void LoggerService::_buildSink([[maybe_unused]] const LogRecord& record) {
#ifdef QT_DEBUG
    const QByteArray bytes = record.line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
#endif
}

}  // namespace keystal
