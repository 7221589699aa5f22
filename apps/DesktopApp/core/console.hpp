#pragma once
// Lines for the console (standard output): the start-up trace and errors reported before the logger takes
// over. Unlike the developer logger these are written in every build.

#include "platform/console_output.hpp"

#include <QString>

#include <functional>

namespace sopora {

void printLine(const QString& line);

// A windowed program on Windows has no console of its own: when it was started from one, its lines go there.
// Nothing to do where standard output is already connected, and on other systems.
void attachParentConsole();

// Redirects printLine for the life of the object (tests read the start-up trace here).
class ScopedConsoleCapture : private platform::ConsoleOutput {
public:
    explicit ScopedConsoleCapture(std::function<void(const QString&)> sink);

private:
    void writeLine(const QString& line) override;

    std::function<void(const QString&)> _sink;
    platform::ScopedConsoleOutput _scope{*this};
};

}  // namespace sopora
