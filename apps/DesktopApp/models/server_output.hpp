#pragma once
// How the standalone server's output and log file become on-screen lines: split at line feeds, blank lines left
// out, each line trimmed and its leading "yyyy/MM/dd HH:mm:ss" (or "-" separated) timestamp removed.

#include <QString>
#include <QStringList>

namespace sopora {

// The lines of `text` that are not blank, as they stand.
QStringList nonBlankServerLines(const QString& text);
// `line` without a leading timestamp and the white space after it; unchanged when it has none.
QString stripServerTimestamp(const QString& line);
// The on-screen message of one line: trimmed, timestamp removed, trimmed again; empty when nothing is left.
QString serverLineMessage(const QString& line);

}  // namespace sopora
