#pragma once
// What the configuration file's text means. Free of Asio and of any I/O, so the decoding can be fed any text
// (tests, fuzzing) without a server around it.

#include <optional>
#include <string>
#include <string_view>

namespace sopora::server {

struct ServerConfig {
    int Port = 0;  // JSON key "port"; 0 when absent
};

// What a configuration file's text yields: the port to use and the log line that says so, if any.
struct ConfigOutcome {
    int port;
    std::optional<std::string> logLine;
};
ConfigOutcome decodeServerConfig(std::string_view content);

}  // namespace sopora::server
