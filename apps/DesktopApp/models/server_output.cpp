/*
 * Cuts raw server text into on-screen messages: one function splits and filters, another cleans a
 * single line.
 */
#include "models/server_output.hpp"

#include <QRegularExpression>

namespace sopora {

QStringList nonBlankServerLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeIf([](const QString& line) { return line.trimmed().isEmpty(); });
    return lines;
}

QString stripServerTimestamp(const QString& line) {
    static const QRegularExpression kTimestamp(QStringLiteral(R"(^\d{4}[/-]\d{2}[/-]\d{2}\s+\d{2}:\d{2}:\d{2}\s*)"));
    const QRegularExpressionMatch match = kTimestamp.match(line);
    return match.hasMatch() ? line.mid(match.capturedLength()) : line;
}

QString serverLineMessage(const QString& line) {
    // The first trim lets the pattern, anchored at the line's start, match: "  2024/05/01 10:00:00
    // ready" becomes "ready".
    return stripServerTimestamp(line.trimmed()).trimmed();
}

}  // namespace sopora
