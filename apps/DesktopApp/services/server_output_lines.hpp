#pragma once
// One output stream of a started server, cut into whole lines: a chunk may end inside a line, whose start is kept
// until its line feed arrives. What is kept is bounded: a server that writes a line longer than the bound, or
// writes without line feeds at all, has it passed on in pieces of the bound's size, never split inside a UTF-8
// character.

#include <QByteArray>
#include <QtGlobal>

namespace sopora {

class ServerOutputLines {
public:
    // The most of an unfinished line that is kept.
    static constexpr qsizetype kMaxPendingLine = 64 * 1024;

    // The complete lines that `chunk` finishes, each with its line feed (a piece of an overlong line gets one).
    QByteArray take(const QByteArray& chunk);
    // What is left of an unfinished last line, at the stream's end; empty afterwards.
    QByteArray takeRest();
    qsizetype pendingSize() const { return _pending.size(); }

private:
    QByteArray _pending;
};

}  // namespace sopora
