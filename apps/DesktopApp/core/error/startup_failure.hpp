#pragma once
// What the user gets when the start-up fails before the window could show anything useful.

#include <exception>

namespace sopora {

// Prints the reason to stderr, for whoever started the program from a console or a script; the fallback window
// tells the user.
void reportStartupFailure(const std::exception_ptr& error);

}  // namespace sopora
