#pragma once
// What the user gets when the start-up fails before the window could show anything useful.

#include <exception>

namespace sopora {

// Prints the reason to stderr and ends the event loop with exit code 1, so a failed start is never a
// silent blank window.
void reportStartupFailure(const std::exception_ptr& error);

}  // namespace sopora
