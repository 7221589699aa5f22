/*
 * Writes console lines to standard output as UTF-8, flushing after each one so that a program
 * reading through a pipe gets it at once.
 */
#include "platform/console_output.hpp"

#include <cstdio>

namespace sopora::platform {

namespace {

class StandardOutput : public ConsoleOutput {
public:
    void writeLine(const QString& line) override {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    }
};

}  // namespace

template <>
ConsoleOutput& Seam<ConsoleOutput>::systemDefault() {
    static StandardOutput output;
    return output;
}

}  // namespace sopora::platform
