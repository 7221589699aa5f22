#pragma once
// Text helpers of the Windows build: the server keeps UTF-8 everywhere, Windows wants UTF-16 at its
// wide-character functions.

#include <optional>
#include <string>
#include <string_view>

namespace sopora::server::platform {

// nullopt when `text` is not valid UTF-8.
std::optional<std::wstring> toUtf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view text);

// An environment variable of this process, read in UTF-16 so no character is lost; empty when unset.
std::wstring environmentText(const wchar_t* name);

}  // namespace sopora::server::platform
