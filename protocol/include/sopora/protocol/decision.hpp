#pragma once
// What one received message gets: the reply, whether and when the connection closes, the log line and the
// action. Both servers ask `decide` and keep only their own I/O, so the protocol's rules exist once; where the
// two servers answer differently, the difference is one field of ServerRules.
//
// A server carries a decision out in this order, and in no other:
//   1. the log line, when `logBeforeReply`;
//   2. the reply, when not empty;
//   3. close, when `close` is afterReply;
//   4. for `subscribe`: register the connection;
//   5. the log line, when not `logBeforeReply`;
//   6. the power action, or the stop signal for `stopServer`;
//   7. close, when `close` is afterAction.

#include "sopora/protocol/protocol.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace sopora::protocol {

// The points where the standalone server and the desktop's embedded server answer the same message
// differently.
struct ServerRules {
    // A message that is empty after trimming closes the connection (on a connection that has not subscribed);
    // otherwise it is ignored and the connection is read again.
    bool closeOnEmptyMessage;
    // A prefixed message with fewer than three fields is answered and then closes the connection; otherwise
    // the connection stays open and its next message is read like a first one.
    bool closeOnFormatError;
    // After subscribing, only prefixed messages with three or more fields count and go straight to the
    // command table; everything else is dropped without a reply. Otherwise every message of a subscribed
    // connection passes the whole dispatch again (legacy words, "status" with close, repeated "subscribe").
    bool commandTableOnlyWhenSubscribed;
    // "stop_server" from the local host stops the server; without it the word is not a command.
    bool acceptsStopRequest;
    // A legacy power request closes the connection right after the reply, before the log line and the action;
    // otherwise the connection is closed once the action has started.
    bool closeLegacyBeforeAction;
};

inline constexpr ServerRules kStandaloneServerRules{
    .closeOnEmptyMessage = true,
    .closeOnFormatError = true,
    .commandTableOnlyWhenSubscribed = true,
    .acceptsStopRequest = true,
    .closeLegacyBeforeAction = false,
};

inline constexpr ServerRules kEmbeddedServerRules{
    .closeOnEmptyMessage = false,
    .closeOnFormatError = false,
    .commandTableOnlyWhenSubscribed = false,
    .acceptsStopRequest = false,
    .closeLegacyBeforeAction = true,
};

enum class Close : std::uint8_t { no, afterReply, afterAction };

enum class Effect : std::uint8_t {
    none,
    subscribe,   // register the connection with `version`; it stays open
    power,       // start `action`
    stopServer,  // raise the server's stop signal
};

struct Decision {
    std::string_view reply{};  // a reply constant; empty when nothing is written
    Close close = Close::no;
    std::string logLine{};  // empty when nothing is logged
    bool logBeforeReply = false;
    Effect effect = Effect::none;
    PowerAction action = PowerAction::shutdown;  // for Effect::power
    std::string_view version{};                  // for Effect::subscribe; points into the message

    bool operator==(const Decision&) const = default;
};

// Who may switch this PC off and whether power requests run. The default, everything off, leaves every
// decision as it is without these settings.
struct Security {
    // Only trusted phones may start a power action.
    bool requireTrusted = false;
    // The peer is trusted (its MAC or, where none is known, its IP is listed). The local host is trusted
    // whatever this says.
    bool peerTrusted = false;
    // Power requests are answered and logged as usual, but nothing is started.
    bool testMode = false;

    bool operator==(const Security&) const = default;
};

struct ConnectionState {
    // The connection is registered as a subscribed client.
    bool subscribed = false;
};

// The decision for one message as received (untrimmed). `ip` is the peer's IP text as it appears in log lines
// and decides whether a stop request is allowed. Views in the result point into `message` or into constants.
//
// With `security.requireTrusted`, a power request from a peer that is neither trusted nor the local host gets
// "SOPR:error:unauthorized\n" (prefixed; the connection then goes as after a malformed message) or a close
// without reply (legacy), a "[SECURITY] Blocked ..." line and no action. Status checks and subscriptions stay
// open to every peer. In test mode a power request is answered as usual and its log line says it did not run.
Decision decide(std::string_view message, ConnectionState state, const ServerRules& rules, std::string_view ip,
                const Security& security = {});

}  // namespace sopora::protocol
