#pragma once
// Starts programs on Windows with CreateProcessW: found on PATH, no shell, every argument quoted for the
// child's own splitting, standard streams on NUL, no window, and nothing else of the server inherited (the
// listening socket and client connections stay with the server even when a power program outlives it).
// Both process handles are closed at once; Windows keeps no record of a finished child, so nothing waits.

#include "commands/commands.hpp"

namespace sopora::server {

class WindowsProcessStarter final : public ProcessStarter {
public:
    std::error_code start(std::string_view program, std::span<const std::string_view> arguments) override;
};

}  // namespace sopora::server
