#pragma once
// The standalone server's configuration file, server_config.json, as both programs see it: the desktop writes it,
// Sopora Server reads it at start and whenever it changes. Its members and their meaning are defined here and
// nowhere else, so the writer and the reader cannot drift apart. Texts only: where the file lies is in
// server_files.hpp, and each program reads and replaces the file itself.
//
//   {"port":8081,"requireTrusted":true,"trusted":[{"name":"Pixel","mac":"3C:52:82:5A:1F:07","ip":"192.168.1.77"}],
//    "testMode":false}

#include "sopora/protocol/trust.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sopora::protocol::config {

inline constexpr std::string_view kPortKey = "port";
inline constexpr std::string_view kRequireTrustedKey = "requireTrusted";
inline constexpr std::string_view kTrustedKey = "trusted";
inline constexpr std::string_view kNameKey = "name";
inline constexpr std::string_view kMacKey = "mac";
inline constexpr std::string_view kIpKey = "ip";
inline constexpr std::string_view kTestModeKey = "testMode";

// Who may switch the PC off and whether power requests run. Everything off when absent.
struct SecuritySettings {
    bool requireTrusted = false;
    std::vector<TrustedPeer> trusted{};
    bool testMode = false;

    bool operator==(const SecuritySettings&) const = default;
};

// The file's text: compact, its members in the order above (an older server reads the port and ignores the
// rest), texts as given. The security members are always written: a file without them would let every phone in.
std::string encode(int port, const SecuritySettings& security);

// What the text says about the port.
enum class PortReading {
    // A JSON object (or null) whose "port" is a JSON integer from 1 to 65535.
    valid,
    // Valid JSON that names no usable port: the member is missing, null, 0, negative or above 65535.
    unusable,
    // Not a configuration at all: not JSON, not an object, or a "port" that is not a JSON integer (9000.0,
    // "9000" and true are not).
    invalid,
};
struct PortOutcome {
    PortReading reading;
    int port;  // the port when valid, else the default port
};
PortOutcome decodePort(std::string_view text);

// The security members, read independently of the port so that a file with a bad port still means what it says
// about them. A member that is missing or of the wrong type is off or empty; an entry of the list that is not an
// object, or that has neither a valid MAC nor an IP, is skipped; MACs and IPs are normalised. nullopt when the
// text is not a JSON object at all.
std::optional<SecuritySettings> decodeSecurity(std::string_view text);

}  // namespace sopora::protocol::config
