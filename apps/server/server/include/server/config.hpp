#pragma once
// What the configuration file's text means to this server: the port and the lines it logs about it, and the
// security settings. The file's members are read by the shared definition both programs use; this adds the
// server's own words. Free of Asio and of any I/O, so the decoding can be fed any text (tests, fuzzing).

#include "sopora/protocol/server_config.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sopora::server {

struct ServerConfig {
    int Port = 0;  // JSON key "port"; 0 when absent
};

// Who may switch the PC off and whether power requests run, as the desktop writes them beside the port. The
// members and their reading are the configuration file's one definition (sopora/protocol/server_config.hpp).
using SecurityConfig = protocol::config::SecuritySettings;

// What a configuration file's text yields: the port to use and the log line that says so, if any.
struct ConfigOutcome {
    int port;
    std::optional<std::string> logLine;
};
ConfigOutcome decodeServerConfig(std::string_view content);

// The security members of a configuration file's text, read independently of the port so that a file an older
// desktop wrote, or one with a bad port, still means what it says about them. A member that is missing or of
// the wrong type is off or empty; an entry of the list that is not an object, or that has neither a valid MAC
// nor an IP, is skipped.
SecurityConfig decodeSecurityConfig(std::string_view content);
// The same, but nullopt when the text is not a JSON object at all: a file caught broken while the server runs
// must not switch the settings in force off.
std::optional<SecurityConfig> tryDecodeSecurityConfig(std::string_view content);

// The one line that says which security settings are now in force after the file changed.
std::string securityChangedLine(const SecurityConfig& security);

}  // namespace sopora::server
