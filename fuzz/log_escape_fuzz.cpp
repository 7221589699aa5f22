// Client text on its way into the server's log: whatever a phone sends, the escaped form is one line of valid
// UTF-8 without control characters, clean text passes unchanged, and the escapes can be read back.

#include "fuzz_support.hpp"

#include <sopora/protocol/protocol.hpp>

using namespace sopora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::asText(data, size);
    const std::string escaped = protocol::escapeForLog(input);

    fuzz::require(fuzz::isValidUtf8(escaped), "escaped text is valid UTF-8");
    fuzz::require(!fuzz::hasControlCharacter(escaped), "escaped text holds no control character (one line)");
    if (fuzz::isValidUtf8(input) && !fuzz::hasControlCharacter(input)) {
        fuzz::require(escaped == input, "clean text passes unchanged");
    }
    // A backslash in the client's own text is kept as it is, so reading back is exact when there is none.
    if (input.find('\\') == std::string_view::npos) {
        std::string restored;
        fuzz::require(fuzz::unescapeLogText(escaped, restored), "every escape is well formed");
        fuzz::require(restored == input, "escapes read back to the client's bytes");
    }

    // The log texts that carry client text stay one line too.
    const auto ip = std::string_view("192.168.1.20");
    for (const auto& line : {protocol::unknownCommandLine(input, ip), protocol::deviceConnectedLine(ip, input)}) {
        fuzz::require(fuzz::isValidUtf8(line) && !fuzz::hasControlCharacter(line), "log line is one clean line");
        // Each shown byte takes at most four ("\xNN"); the rest is only counted.
        fuzz::require(line.size() <= 4 * protocol::kMaxLoggedClientBytes + 64, "log line is bounded");
    }
    return 0;
}
