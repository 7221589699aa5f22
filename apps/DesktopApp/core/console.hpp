#pragma once
// Lines for the console (standard output): the start-up trace and errors reported before the logger takes
// over. Unlike the developer logger these are written in every build.

#include <QString>

#include <functional>

namespace sopora {

void printLine(const QString& line);

// A windowed program on Windows has no console of its own: when it was started from one, its lines go there.
// Nothing to do where standard output is already connected, and on other systems.
void attachParentConsole();

// Redirects printLine for the life of the object (tests read the start-up trace here).
class ScopedConsoleCapture {
public:
    explicit ScopedConsoleCapture(std::function<void(const QString&)> sink);
    ~ScopedConsoleCapture();
    ScopedConsoleCapture(const ScopedConsoleCapture&) = delete;
    ScopedConsoleCapture& operator=(const ScopedConsoleCapture&) = delete;

private:
    std::function<void(const QString&)> _previous;
};

}  // namespace sopora
