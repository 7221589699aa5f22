#include "services/server_output_lines.hpp"

#include <utility>

namespace sopora {

namespace {

bool isContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// How many bytes of `bytes` (which starts at a character's start) end at a character's end: an incomplete
// sequence at its end is left out.
qsizetype wholeCharacters(const QByteArray& bytes) {
    qsizetype start = bytes.size();
    while (start > 0 && bytes.size() - start < 4 && isContinuationByte(bytes[start - 1])) {
        --start;
    }
    if (start == 0) {
        return bytes.size();
    }
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const qsizetype present = bytes.size() - start + 1;
    return present < length ? start - 1 : bytes.size();
}

}  // namespace

QByteArray ServerOutputLines::take(const QByteArray& chunk) {
    _pending += chunk;
    const qsizetype end = _pending.lastIndexOf('\n') + 1;
    QByteArray complete = _pending.left(end);
    _pending.remove(0, end);
    while (_pending.size() > kMaxPendingLine) {
        qsizetype piece = wholeCharacters(_pending.left(kMaxPendingLine));
        if (piece == 0) {
            piece = kMaxPendingLine;  // not text: cut where the bound is
        }
        complete += _pending.left(piece) + '\n';
        _pending.remove(0, piece);
    }
    return complete;
}

QByteArray ServerOutputLines::takeRest() {
    return std::exchange(_pending, {});
}

}  // namespace sopora
