#pragma once
// What the screens tell the settings state holder. Events carry values only.

#include "services/theme_service.hpp"

#include <variant>

namespace sopora {

// Sent once by the providers when they create the holder.
struct OnLoadSettings {
    bool operator==(const OnLoadSettings&) const = default;
};

struct OnChangeTheme {
    ThemeMode themeMode = ThemeMode::system;
    bool operator==(const OnChangeTheme&) const = default;
};

// The running server is moved to the new port by the server state holder's OnSetPort, not here.
struct OnChangePort {
    int port = 0;
    bool operator==(const OnChangePort&) const = default;
};

using SettingsEvent = std::variant<OnLoadSettings, OnChangeTheme, OnChangePort>;

}  // namespace sopora
