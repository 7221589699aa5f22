/*
 * Builds log entries; create hands out a shared pointer to const, so no holder changes a line
 * others show.
 */
#include "models/log_entry.hpp"

namespace sopora {

LogEntry::LogEntry(QDateTime timestamp, QString message)
    : _timestamp(std::move(timestamp)), _message(std::move(message)) {}

std::shared_ptr<const LogEntry> LogEntry::create(QString message) {
    return std::make_shared<const LogEntry>(QDateTime::currentDateTime(), std::move(message));
}

}  // namespace sopora
