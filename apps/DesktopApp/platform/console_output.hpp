#pragma once
// Where the console's lines go: standard output, written and flushed line by line. Tests capture the lines with
// ScopedConsoleOutput (core's ScopedConsoleCapture).

#include "platform/seam.hpp"

#include <QString>

namespace sopora::platform {

class ConsoleOutput : public Seam<ConsoleOutput> {
public:
    virtual ~ConsoleOutput() = default;

    virtual void writeLine(const QString& line) = 0;
};

template <>
ConsoleOutput& Seam<ConsoleOutput>::systemDefault();

// Makes a fake the current ConsoleOutput for the life of this object.
using ScopedConsoleOutput = Seam<ConsoleOutput>::Scoped;

}  // namespace sopora::platform
