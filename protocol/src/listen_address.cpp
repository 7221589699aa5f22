#include "sopora/protocol/listen_address.hpp"

#include "sopora/protocol/protocol.hpp"

#include <cstdlib>
#include <string_view>

namespace sopora::protocol {

std::optional<ListenAddress> listenAddressFrom(const char* value) {
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    const std::string_view text(value);
    if (isLoopbackIp(text)) {
        return ListenAddress{.address = std::string(text), .note = std::nullopt};
    }
    return ListenAddress{
        .address = "127.0.0.1",
        .note = std::string("⚠️ ") + kListenAddressVariable + " \"" +
                escapeForLog(text.substr(0, kMaxLoggedClientBytes)) +
                "\" is neither 127.0.0.1 nor ::1: listening on 127.0.0.1 only",
    };
}

std::optional<ListenAddress> listenAddressFromEnvironment() {
    return listenAddressFrom(std::getenv(kListenAddressVariable));
}

}  // namespace sopora::protocol
