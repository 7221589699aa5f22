// The single decision both servers carry out for every message. The first input byte picks the server's rules,
// whether the connection has subscribed, the peer's address and the trust and test-mode settings; the rest is
// the message as received. Each decision is checked against the protocol's rules read from the message itself,
// not from the decision code, and the settings against the decision without them.

#include "fuzz_support.hpp"

#include <sopora/protocol/decision.hpp>

#include <array>
#include <string>
#include <string_view>

using namespace sopora;
using protocol::Close;
using protocol::Effect;

namespace {

// Peer addresses as a socket reports them. Only the first two are the local host; a mapped loopback address
// must not count as local.
constexpr std::array<std::string_view, 8> kPeers{"127.0.0.1",        "::1",     "192.168.1.20", "10.0.0.7",
                                                 "::ffff:127.0.0.1", "fe80::1", "0.0.0.0",      "::"};

constexpr std::array<std::string_view, 7> kPrefixedReplies{protocol::reply::kOnline,
                                                           protocol::reply::kOk,
                                                           protocol::reply::kHeartbeat,
                                                           protocol::reply::kInvalidFormat,
                                                           protocol::reply::kMustSubscribeFirst,
                                                           protocol::reply::kUnknownCommand,
                                                           protocol::reply::kUnauthorized};
constexpr std::array<std::string_view, 3> kLegacyReplies{protocol::reply::kLegacyOnline, protocol::reply::kLegacyOk,
                                                         protocol::reply::kLegacyUnknownCommand};

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& set) {
    for (const auto candidate : set) {
        if (text == candidate) {
            return true;
        }
    }
    return false;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view stripSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The n-th colon-separated field, or nothing when there are fewer fields.
bool field(std::string_view message, std::size_t n, std::string_view& out) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto colon = message.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        message.remove_prefix(colon + 1);
    }
    out = message.substr(0, message.find(':'));
    return true;
}

bool powerWordMatches(std::string_view word, protocol::PowerAction action, bool legacy) {
    switch (action) {
        case protocol::PowerAction::shutdown:
            return word == (legacy ? "Shutdown" : "shutdown");
        case protocol::PowerAction::restart:
            return word == (legacy ? "Restart" : "restart");
        case protocol::PowerAction::sleep:
            return word == (legacy ? "Sleep" : "sleep");
    }
    return false;
}

bool pointsInto(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void checkDecision(std::string_view received, protocol::ConnectionState state, const protocol::ServerRules& rules,
                   bool standalone, std::string_view ip) {
    const auto decision = protocol::decide(received, state, rules, ip);
    const auto message = stripSpace(received);
    const bool prefixed = message.substr(0, 5) == "SOPR:";
    std::string_view command;
    const bool hasCommand = prefixed && field(message, 2, command);
    const bool localPeer = ip == "127.0.0.1" || ip == "::1";

    // Surrounding space never changes the decision.
    fuzz::require(protocol::decide(message, state, rules, ip) == decision, "space around a message changes nothing");

    // The reply: one of the protocol's, in the form of the message; a prefixed reply is one line ending in LF, a
    // legacy reply carries no line break at all.
    const auto reply = decision.reply;
    if (!reply.empty()) {
        if (isOneOf(reply, kPrefixedReplies)) {
            fuzz::require(reply.find('\n') == reply.size() - 1, "a prefixed reply ends in its only LF");
            fuzz::require(prefixed, "a prefixed reply answers a prefixed message");
        } else {
            fuzz::require(isOneOf(reply, kLegacyReplies), "the reply is one of the protocol's replies");
            fuzz::require(reply.find_first_of("\r\n") == std::string_view::npos, "a legacy reply has no line break");
            fuzz::require(!prefixed, "a legacy reply answers a legacy message");
        }
        fuzz::require(reply != protocol::reply::kHeartbeat, "a heartbeat is never the answer to a message");
    }
    // Only a subscribed standalone connection, or an empty message, goes unanswered.
    if (reply.empty()) {
        fuzz::require(message.empty() || (standalone && state.subscribed), "every other message is answered");
    }
    if (standalone && state.subscribed && !hasCommand) {
        fuzz::require(decision == protocol::Decision{}, "a subscribed standalone connection drops what is no command");
    }

    // The effect and the words that may cause it.
    switch (decision.effect) {
        case Effect::none:
            break;
        case Effect::power:
            fuzz::require(prefixed
                              ? (hasCommand && state.subscribed && powerWordMatches(command, decision.action, false))
                              : powerWordMatches(message, decision.action, true),
                          "a power action only for the three power words");
            fuzz::require(!decision.logLine.empty(), "a power action is logged");
            break;
        case Effect::stopServer:
            fuzz::require(standalone && localPeer, "a stop only on the standalone server, from the local host");
            fuzz::require(hasCommand && command == "stop_server", "a stop only for stop_server");
            fuzz::require(decision.close == Close::afterReply, "a stop request's connection closes");
            break;
        case Effect::subscribe: {
            std::string_view version;
            fuzz::require(
                hasCommand && command == "subscribe" && field(message, 1, version) && decision.version == version,
                "a subscription carries the version field of a subscribe message");
            fuzz::require(pointsInto(decision.version, message), "the version points into the message");
            fuzz::require(decision.close == Close::no, "a subscribed connection stays open");
            break;
        }
    }
    if (hasCommand && command == "stop_server" && !(standalone && localPeer)) {
        fuzz::require(decision.effect != Effect::stopServer, "no stop from elsewhere");
        if (standalone && !state.subscribed) {
            fuzz::require(reply == protocol::reply::kUnauthorized, "a stop from elsewhere is refused");
        }
    }
    fuzz::require(decision.effect == Effect::power || decision.close != Close::afterAction,
                  "only an action closes after the action");
    if (decision.effect != Effect::power) {
        fuzz::require(decision.action == protocol::PowerAction::shutdown, "no action without a power effect");
    }
    if (decision.effect != Effect::subscribe) {
        fuzz::require(decision.version.empty(), "a version only for a subscription");
    }

    // The log line is one clean line, whatever the phone sent.
    fuzz::require(fuzz::isValidUtf8(decision.logLine) && !fuzz::hasControlCharacter(decision.logLine),
                  "the log line is one line of valid UTF-8");
}

// The trust switch and test mode touch power requests only: a refused one starts nothing and is answered
// with the refusal, one in test mode is answered and logged as usual and starts nothing.
void checkSecurity(std::string_view received, protocol::ConnectionState state, const protocol::ServerRules& rules,
                   std::string_view ip, const protocol::Security& security) {
    const auto plain = protocol::decide(received, state, rules, ip);
    const auto decision = protocol::decide(received, state, rules, ip, security);
    const bool prefixed = stripSpace(received).substr(0, 5) == "SOPR:";
    const bool localPeer = ip == "127.0.0.1" || ip == "::1";
    if (plain.effect != Effect::power) {
        fuzz::require(decision == plain, "only a power request depends on trust and test mode");
        return;
    }
    fuzz::require(decision.effect == Effect::none || decision == plain, "a power request runs unchanged or not at all");
    if (security.requireTrusted && !security.peerTrusted && !localPeer) {
        fuzz::require(decision.effect == Effect::none, "an untrusted peer starts nothing");
        fuzz::require(
            decision.logLine.starts_with("[SECURITY] Blocked ") && decision.logLine.ends_with(" (not trusted)"),
            "a refusal is logged as one");
        if (prefixed) {
            fuzz::require(decision.reply == protocol::reply::kUnauthorized, "a prefixed refusal says unauthorized");
            fuzz::require(decision.close != Close::afterAction, "a refusal has no action to wait for");
        } else {
            fuzz::require(decision.reply.empty() && decision.close == Close::afterReply,
                          "a legacy refusal closes without a reply");
        }
        return;
    }
    if (security.testMode) {
        fuzz::require(decision.effect == Effect::none, "test mode starts nothing");
        fuzz::require(decision.reply == plain.reply && decision.close == plain.close &&
                          decision.logBeforeReply == plain.logBeforeReply,
                      "test mode answers as usual");
        fuzz::require(decision.logLine == plain.logLine + std::string(protocol::kTestModeSuffix),
                      "test mode says so in the usual line");
        return;
    }
    fuzz::require(decision == plain, "a trusted peer outside test mode gets the usual decision");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto flags = data[0];
    const bool standalone = (flags & 0x01) == 0;
    const protocol::ConnectionState state{.subscribed = (flags & 0x02) != 0};
    const auto ip = kPeers[(flags >> 2) & 0x07];
    const auto message = fuzz::asText(data + 1, size - 1);
    const auto& rules = standalone ? protocol::kStandaloneServerRules : protocol::kEmbeddedServerRules;
    checkDecision(message, state, rules, standalone, ip);
    const protocol::Security security{
        .requireTrusted = (flags & 0x20) != 0,
        .peerTrusted = (flags & 0x40) != 0,
        .testMode = (flags & 0x80) != 0,
    };
    checkSecurity(message, state, rules, ip, security);
    return 0;
}
