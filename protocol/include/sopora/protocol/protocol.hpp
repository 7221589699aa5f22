#pragma once
// The phone protocol shared by the standalone server and the desktop's embedded server: message constants,
// trimming, prefixed/legacy classification, field splitting and the log texts a request produces.
// Deliberately free of Qt and Asio so both servers (and their tests) use one copy of every reply text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sopora::protocol {

inline constexpr std::string_view kPrefix = "SOPR:";
inline constexpr int kDefaultPort = 8081;
inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 65535;

constexpr bool isValidPort(long long port) {
    return port >= kMinPort && port <= kMaxPort;
}

// The desktop's request asking a standalone server on this machine to stop; sent without a newline.
inline constexpr std::string_view kStopRequest = "SOPR:2.2.0:stop_server";

namespace reply {
inline constexpr std::string_view kOnline = "SOPR:online\n";
inline constexpr std::string_view kOk = "SOPR:ok\n";
inline constexpr std::string_view kHeartbeat = "SOPR:heartbeat\n";
inline constexpr std::string_view kInvalidFormat = "SOPR:error:invalid_format\n";
inline constexpr std::string_view kMustSubscribeFirst = "SOPR:error:must_subscribe_first\n";
inline constexpr std::string_view kUnknownCommand = "SOPR:error:unknown_command\n";
inline constexpr std::string_view kUnauthorized = "SOPR:error:unauthorized\n";

// Legacy replies carry no newline; the connection is closed after each one.
inline constexpr std::string_view kLegacyOnline = "online";
inline constexpr std::string_view kLegacyOk = "ok";
inline constexpr std::string_view kLegacyUnknownCommand = "error:unknown_command";
}  // namespace reply

namespace command {
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kSubscribe = "subscribe";
inline constexpr std::string_view kShutdown = "shutdown";
inline constexpr std::string_view kRestart = "restart";
inline constexpr std::string_view kSleep = "sleep";
inline constexpr std::string_view kStopServer = "stop_server";
}  // namespace command

namespace legacy {
inline constexpr std::string_view kCheckServerStatus = "checkServerStatus";
inline constexpr std::string_view kShutdown = "Shutdown";
inline constexpr std::string_view kRestart = "Restart";
inline constexpr std::string_view kSleep = "Sleep";
}  // namespace legacy

enum class PowerAction { shutdown, restart, sleep };

// Removes ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view text);

// True when the (trimmed) message starts with "SOPR:"; every other non-empty message is legacy.
bool isPrefixed(std::string_view message);

// Splits at every ':'; there is no escaping, empty fields are kept.
std::vector<std::string_view> splitFields(std::string_view message);

struct PrefixedMessage {
    std::string_view version;  // field 1, any text, also empty
    std::string_view command;  // field 2
};

// Fields 1 and 2 of a prefixed message; nullopt when it has fewer than three fields. Fields past the
// third are ignored. The views point into `message`.
std::optional<PrefixedMessage> parsePrefixed(std::string_view message);

// "shutdown" / "restart" / "sleep" (prefixed, case-sensitive).
std::optional<PowerAction> powerActionForCommand(std::string_view command);
// "Shutdown" / "Restart" / "Sleep" (legacy, whole message, case-sensitive).
std::optional<PowerAction> powerActionForLegacy(std::string_view message);

// The address text of a peer: an IPv4 address mapped into IPv6 ("::ffff:a.b.c.d") is shown dotted.
std::string normalizeIp(std::string_view ip);

// Only the local host may ask a standalone server to stop.
bool isLoopbackIp(std::string_view ipText);

// Makes client-supplied text safe for a line-oriented log: control characters (C0, DEL, C1) become
// \r, \n, \t or \xNN escapes and bytes that are not valid UTF-8 become \xNN, so one event stays one line.
std::string escapeForLog(std::string_view clientText);

// At most this many bytes of one client-supplied part go into a log line; the rest is counted, not shown. A
// 64 KiB flood is one message, and a log line as large as the message would cost the on-screen log and the
// log file far more than it tells.
inline constexpr std::size_t kMaxLoggedClientBytes = 256;

// The escaped client text, cut after kMaxLoggedClientBytes bytes with "... (N bytes)" naming the full size.
std::string clientTextForLog(std::string_view clientText);

// The fixed parts of the log lines below, also read back by peerFromLogLine (trust.hpp).
namespace logline {
inline constexpr std::string_view kStatusCheck = "[STATUS] Check from ";
inline constexpr std::string_view kDeviceConnected = "[+] Device connected: ";
inline constexpr std::string_view kAppVersion = " (app v";
inline constexpr std::string_view kBlocked = "[SECURITY] Blocked ";
inline constexpr std::string_view kBlockedFrom = " from ";
// Written once the server listens, followed by the port.
inline constexpr std::string_view kListeningOnPort = "Listening on port ";
}  // namespace logline

// "SHUTDOWN", "RESTART", "SLEEP": the action's word in log lines.
std::string_view powerActionWord(PowerAction action);
// "[POWER] SHUTDOWN requested by " and its kin: the start of a power request's line, up to the address.
std::string_view powerRequestLead(PowerAction action);

// Log texts a request produces. Client-supplied parts (`word`, `version`) are escaped and bounded here.
std::string statusCheckLine(std::string_view ip);
std::string deviceConnectedLine(std::string_view ip, std::string_view version);
std::string deviceDisconnectedLine(std::string_view ip);
std::string powerRequestLine(PowerAction action, std::string_view ip, bool legacy);
std::string unknownCommandLine(std::string_view word, std::string_view ip);
// "[SECURITY] Blocked SHUTDOWN from <ip> (not trusted)": a power request refused because the peer is not trusted.
std::string blockedPowerLine(PowerAction action, std::string_view ip);
// Added to a power request's line when test mode kept the action from running.
inline constexpr std::string_view kTestModeSuffix = " (test mode: not run)";
inline constexpr std::string_view kStopRequestedLine = "Stop requested via TCP";

}  // namespace sopora::protocol
