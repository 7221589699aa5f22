#pragma once
// One line of the on-screen log: the local time it was produced and its text. Entries are shared, never copied:
// two entries are the same line only when they are the same object, so a log holds LogEntryPtr values and compares
// them by pointer.

#include <QDateTime>
#include <QString>

#include <memory>

namespace sopora {

class LogEntry {
public:
    LogEntry(QDateTime timestamp, QString message);

    // A new entry stamped with the current local time.
    static std::shared_ptr<const LogEntry> create(QString message);

    const QDateTime& timestamp() const { return _timestamp; }
    const QString& message() const { return _message; }

    LogEntry(const LogEntry&) = delete;
    LogEntry& operator=(const LogEntry&) = delete;

private:
    QDateTime _timestamp;
    QString _message;
};

using LogEntryPtr = std::shared_ptr<const LogEntry>;

}  // namespace sopora
