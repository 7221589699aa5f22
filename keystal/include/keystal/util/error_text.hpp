#pragma once
// Turns a caught exception into the text that log lines and error reports show.

#include <QString>

#include <exception>

namespace keystal {

// The exception's own message (what()); "Unknown error" for values that are not std::exception.
QString errorText(const std::exception_ptr& error);

// The message followed by a line break and the stack trace, the form every "error + trace" log line uses.
// C++ exceptions carry no trace, so an empty trace leaves the message alone rather than ending it in a blank line.
QString errorWithTrace(const QString& message, const QString& stackTrace);

}  // namespace keystal
