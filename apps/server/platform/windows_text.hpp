#pragma once
// UTF-8 <-> UTF-16 for the Windows build: the server keeps UTF-8 everywhere, Windows wants UTF-16 at its
// wide-character functions.

#include <optional>
#include <string>
#include <string_view>

namespace sopora::server::platform {

// nullopt when `text` is not valid UTF-8.
std::optional<std::wstring> toUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view text);

}  // namespace sopora::server::platform
