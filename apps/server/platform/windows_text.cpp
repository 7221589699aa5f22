/*
 * Converts between UTF-8 and UTF-16 and reads environment variables through Win32. Both
 * conversions call the API twice, first for the length and then to fill a string of exactly that
 * size.
 */
#include "platform/windows_text.hpp"

#include <windows.h>

#include <limits>

namespace sopora::server::platform {

std::optional<std::wstring> toUtf16(std::string_view text) {
    // The API rejects a length of 0, which would make valid empty text look like invalid UTF-8.
    if (text.empty()) {
        return std::wstring();
    }
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::wstring result(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(), needed);
    return result;
}

std::string toUtf8(std::wstring_view text) {
    // Text too long for the API's int length gives an empty string, the same as empty input.
    if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
    return result;
}

std::wstring environmentText(const wchar_t* name) {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            return {};
        }
        // On success the length excludes the terminator, otherwise it includes it. A value of 300
        // characters returns 301 against 260, then 300 against 301 and fits. Looping also covers a
        // variable that grows between calls.
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // the size needed, terminator included
    }
}

}  // namespace sopora::server::platform
