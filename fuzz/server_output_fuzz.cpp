// The on-screen lines made from the standalone server's output or log file, on any bytes a process or a file may
// hold. Every message must be one line, trimmed, and the tail of its own line: the timestamp rule only ever takes
// from the front, and a line that is only a timestamp gives no message.

#include "fuzz_support.hpp"
#include "models/server_output.hpp"

#include <QByteArray>
#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QStringList lines = sopora::nonBlankServerLines(text);
    sopora::fuzz::require(lines.size() <= text.count(QLatin1Char('\n')) + 1, "no more lines than line feeds allow");
    for (const QString& line : lines) {
        sopora::fuzz::require(!line.contains(QLatin1Char('\n')), "a line holds no line feed");
        sopora::fuzz::require(!line.trimmed().isEmpty(), "blank lines are left out");
        const QString message = sopora::serverLineMessage(line);
        sopora::fuzz::require(message == message.trimmed(), "a message is trimmed");
        sopora::fuzz::require(message.size() <= line.size(), "stripping never grows the text");
        sopora::fuzz::require(line.trimmed().endsWith(message), "a message is the tail of its line");
        const QString stripped = sopora::stripServerTimestamp(line);
        sopora::fuzz::require(line.endsWith(stripped), "the timestamp is taken from the front only");
    }
    return 0;
}
