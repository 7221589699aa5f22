#pragma once
// Checks shared by the fuzz targets. They are written independently of the code under test, so a target
// compares two readings of the same rule instead of repeating one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sopora::fuzz {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUtf8(std::string_view text);

// True when the text holds a C0 control, DEL or a C1 control (U+0080..U+009F), any of which a reader may take
// for a line end or a terminal command.
bool hasControlCharacter(std::string_view text);

// Undoes the log escapes \r, \n, \t and \xNN; false when a backslash starts no valid escape.
bool unescapeLogText(std::string_view text, std::string& out);

// Stops the run with the message when `condition` is false; libFuzzer then keeps the input.
void require(bool condition, const char* what);

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace sopora::fuzz
