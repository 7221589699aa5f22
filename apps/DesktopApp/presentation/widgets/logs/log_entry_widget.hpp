#pragma once
// One line of the on-screen log: its time in the primary colour above the selectable message.

#include "models/log_entry.hpp"

#include <QWidget>

class QLabel;

namespace sopora {

// The time of day of the entry's stamp as "HH:mm:ss", always two digits each.
QString formattedTime(const LogEntry& entry);

class LogEntryWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHorizontalMargin = 16;
    static constexpr int kVerticalMargin = 10;
    static constexpr int kGap = 5;

    explicit LogEntryWidget(LogEntryPtr entry, QWidget* parent = nullptr);

    const LogEntryPtr& entry() const { return _entry; }

    // The height a line needs at `width`, so a list can size lines it has not built.
    static int heightForEntry(const LogEntry& entry, int width);

private:
    LogEntryPtr _entry;
};

}  // namespace sopora
