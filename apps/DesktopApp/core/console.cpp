#include "core/console.hpp"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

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

void attachParentConsole() {
#ifdef _WIN32
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if ((output == nullptr || output == INVALID_HANDLE_VALUE) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::FILE* console = std::freopen("CONOUT$", "w", stdout);
        static_cast<void>(console);
        ::SetConsoleOutputCP(CP_UTF8);
    }
#endif
}

ScopedConsoleCapture::ScopedConsoleCapture(std::function<void(const QString&)> sink)
    : _previous(std::move(consoleSink())) {
    consoleSink() = std::move(sink);
}

ScopedConsoleCapture::~ScopedConsoleCapture() {
    consoleSink() = std::move(_previous);
}

}  // namespace sopora
