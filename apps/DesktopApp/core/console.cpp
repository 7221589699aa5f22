/*
 * Passes lines to whichever console output is current at the moment of the call, so a living
 * ScopedConsoleCapture can receive them instead.
 */
#include "core/console.hpp"

#include "platform/os.hpp"

namespace sopora {

void printLine(const QString& line) {
    platform::ConsoleOutput::current().writeLine(line);
}

void attachParentConsole() {
    platform::attachParentConsole();
}

ScopedConsoleCapture::ScopedConsoleCapture(std::function<void(const QString&)> sink) : _sink(std::move(sink)) {}

void ScopedConsoleCapture::writeLine(const QString& line) {
    _sink(line);
}

}  // namespace sopora
