#pragma once
// What the settings state holder shows: the theme choice and the server port, and whether the stored values have
// been read yet. Immutable; compared by value over props().

#include "services/theme_service.hpp"
#include "sopora/protocol/protocol.hpp"

#include <optional>
#include <tuple>

namespace sopora {

struct SettingsState {
    ThemeMode themeMode = ThemeMode::system;
    int port = protocol::kDefaultPort;
    bool isLoading = true;

    // Each field given replaces its value; a field not given keeps it.
    struct Changes {
        std::optional<ThemeMode> themeMode = std::nullopt;
        std::optional<int> port = std::nullopt;
        std::optional<bool> isLoading = std::nullopt;
    };

    SettingsState copyWith(const Changes& changes) const;

    auto props() const { return std::tie(themeMode, port, isLoading); }
    bool operator==(const SettingsState& other) const { return props() == other.props(); }
};

}  // namespace sopora
