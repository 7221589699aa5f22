#pragma once
// Where the servers listen. Phones reach them on every address of this PC. SOPORA_LISTEN_ADDRESS narrows that to
// one loopback address, so that only programs on this PC can connect: the tests run both programs that way, and
// so may anyone who wants the server to serve this PC alone. It can never widen the reach or point elsewhere.

#include <optional>
#include <string>

namespace sopora::protocol {

inline constexpr const char* kListenAddressVariable = "SOPORA_LISTEN_ADDRESS";

struct ListenAddress {
    std::string address;              // "127.0.0.1" or "::1"
    std::optional<std::string> note;  // for the console when the value given was not taken as it stands

    bool operator==(const ListenAddress&) const = default;
};

// nullopt: every address (unset or empty). "127.0.0.1" and "::1" are taken as they are; any other value means
// 127.0.0.1 too, with a note: a mistyped value must not open the server to the network.
std::optional<ListenAddress> listenAddressFrom(const char* value);
std::optional<ListenAddress> listenAddressFromEnvironment();

}  // namespace sopora::protocol
