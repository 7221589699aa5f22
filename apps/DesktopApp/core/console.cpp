#include "core/console.hpp"

#include <cstdio>

namespace sopora {

namespace {

std::function<void(const QString&)>& consoleSink() {
    static std::function<void(const QString&)> sink;
    return sink;
}

}  // namespace

void printLine(const QString& line) {
    if (consoleSink()) {
        consoleSink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

ScopedConsoleCapture::ScopedConsoleCapture(std::function<void(const QString&)> sink)
    : _previous(std::move(consoleSink())) {
    consoleSink() = std::move(sink);
}

ScopedConsoleCapture::~ScopedConsoleCapture() {
    consoleSink() = std::move(_previous);
}

}  // namespace sopora
