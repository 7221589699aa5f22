/*
 * Builds one log line as a widget, and separately works out the height of such a line from font
 * metrics alone. Both halves rely on the same fonts, margins and gap, so a change to the
 * constructor's layout needs a matching change in heightForEntry, or rows sized by it will clip or
 * pad their text.
 */
#include "presentation/widgets/logs/log_entry_widget.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/widgets/sop_separator.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

namespace sopora {

QString formattedTime(const LogEntry& entry) {
    return entry.timestamp().time().toString(QStringLiteral("HH:mm:ss"));
}

LogEntryWidget::LogEntryWidget(LogEntryPtr entry, QWidget* parent) : QWidget(parent), _entry(std::move(entry)) {
    setObjectName(QStringLiteral("logEntry"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kHorizontalMargin, kVerticalMargin, kHorizontalMargin, kVerticalMargin);
    layout->setSpacing(0);

    // Reads the member, since the parameter of the same entry was moved from in the initialiser
    // list; the entry must not be null.
    auto* time = new QLabel(formattedTime(*_entry), this);
    time->setObjectName(QStringLiteral("logTime"));
    time->setProperty("sopRole", QStringLiteral("primaryText"));
    time->setFont(keystal::AppTheme::font(keystal::TextStyle::labelMedium, 600));
    layout->addWidget(time);
    layout->addWidget(new keystal::SOPSeparator(0, kGap, this));

    auto* message = new QLabel(_entry->message(), this);
    message->setObjectName(QStringLiteral("logMessage"));
    message->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));
    message->setWordWrap(true);
    // Keeps markup-like characters in a message literal, where QLabel's default detection could
    // render them as rich text.
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(message);
}

int LogEntryWidget::heightForEntry(const LogEntry& entry, int width) {
    const QFontMetrics timeMetrics(keystal::AppTheme::font(keystal::TextStyle::labelMedium, 600));
    const QFontMetrics messageMetrics(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));
    // A width of 300 leaves 300 - 2 * 16 = 268 for text; the floor of 1 keeps the rectangle valid
    // when the margins use up everything.
    const int textWidth = std::max(1, width - 2 * kHorizontalMargin);
    const QRect message = messageMetrics.boundingRect(QRect(0, 0, textWidth, 100000),
                                                      Qt::TextWordWrap | Qt::TextWrapAnywhere, entry.message());
    return 2 * kVerticalMargin + timeMetrics.height() + kGap + message.height();
}

}  // namespace sopora
