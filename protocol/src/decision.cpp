/*
 * Turns one received message into a Decision: the reply, when to close, the log line and the
 * effect to carry out. It performs no I/O and keeps no state; what differs between servers comes
 * in through ServerRules. decide trims the message and routes it to the command table, the
 * prefixed form or the legacy form, and power requests from either form pass blocked before
 * powerRequest applies test mode. The version in a Decision is a view into the caller's message
 * buffer, so it has to be used before that buffer is changed.
 */
#include "sopora/protocol/decision.hpp"

namespace sopora::protocol {

namespace {

Decision replyOnly(std::string_view reply, Close close) {
    return Decision{.reply = reply, .close = close};
}

Decision unknownWord(std::string_view reply, std::string_view word, std::string_view ip, Close close) {
    return Decision{.reply = reply, .close = close, .logLine = unknownCommandLine(word, ip), .logBeforeReply = true};
}

// A loopback peer passes even when peerTrusted is false, and with requireTrusted off peerTrusted
// has no influence.
bool blocked(const Security& security, std::string_view ip) {
    return security.requireTrusted && !security.peerTrusted && !isLoopbackIp(ip);
}

// A power request that passed the trust check: in test mode answered and logged, but with nothing to start.
Decision powerRequest(Decision decision, const Security& security) {
    if (security.testMode) {
        // Only the effect is withdrawn: reply, close and action stay as built, and the suffix
        // follows " (legacy)" when that is present.
        decision.logLine += kTestModeSuffix;
        decision.effect = Effect::none;
    }
    return decision;
}

// The command table of a subscribed connection: the connection stays open in every row but a refused power
// request, which goes as a malformed message would.
Decision commandTable(std::string_view command, const ServerRules& rules, std::string_view ip,
                      const Security& security) {
    if (const auto action = powerActionForCommand(command)) {
        // Trust is judged before test mode, so a refused request is refused in test mode too and
        // its line carries no suffix.
        if (blocked(security, ip)) {
            return Decision{.reply = reply::kUnauthorized,
                            .close = rules.closeOnFormatError ? Close::afterReply : Close::no,
                            .logLine = blockedPowerLine(*action, ip),
                            .logBeforeReply = true};
        }
        return powerRequest(Decision{.reply = reply::kOk,
                                     .logLine = powerRequestLine(*action, ip, false),
                                     .effect = Effect::power,
                                     .action = *action},
                            security);
    }
    // Reached only under commandTableOnlyWhenSubscribed, because prefixedMessage answers both
    // words itself. A repeated subscribe is merely acknowledged here, without a second subscribe
    // effect.
    if (command == command::kStatus || command == command::kSubscribe) {
        return replyOnly(reply::kOk, Close::no);
    }
    return unknownWord(reply::kUnknownCommand, command, ip, Close::no);
}

// Compares the whole trimmed message, so "Shutdown now" is an unknown word. No subscription is
// needed for these words.
Decision legacyMessage(std::string_view message, const ServerRules& rules, std::string_view ip,
                       const Security& security) {
    if (message == legacy::kCheckServerStatus) {
        return replyOnly(reply::kLegacyOnline, Close::afterReply);
    }
    if (const auto action = powerActionForLegacy(message)) {
        if (blocked(security, ip)) {
            // The legacy protocol has no error for this: the connection just ends.
            return Decision{
                .close = Close::afterReply, .logLine = blockedPowerLine(*action, ip), .logBeforeReply = true};
        }
        return powerRequest(Decision{.reply = reply::kLegacyOk,
                                     .close = rules.closeLegacyBeforeAction ? Close::afterReply : Close::afterAction,
                                     .logLine = powerRequestLine(*action, ip, true),
                                     .effect = Effect::power,
                                     .action = *action},
                            security);
    }
    return unknownWord(reply::kLegacyUnknownCommand, message, ip, Close::afterReply);
}

// The order of the checks is the rule: status, subscribe and an accepted stop request are answered
// before the subscription is looked at; other words need one.
Decision prefixedMessage(std::string_view message, ConnectionState state, const ServerRules& rules, std::string_view ip,
                         const Security& security) {
    const auto parsed = parsePrefixed(message);
    if (!parsed) {
        return replyOnly(reply::kInvalidFormat, rules.closeOnFormatError ? Close::afterReply : Close::no);
    }
    const auto command = parsed->command;
    if (command == command::kStatus) {
        return Decision{.reply = reply::kOnline,
                        .close = Close::afterReply,
                        .logLine = statusCheckLine(ip),
                        .logBeforeReply = true};
    }
    // The connection is left open, since the power commands of this form need a subscribed one.
    if (command == command::kSubscribe) {
        return Decision{.reply = reply::kOk,
                        .logLine = deviceConnectedLine(ip, parsed->version),
                        .effect = Effect::subscribe,
                        .version = parsed->version};
    }
    // Where the rules do not accept it, the word falls through and is treated like an unknown one.
    // The loopback condition holds whatever Security says.
    if (rules.acceptsStopRequest && command == command::kStopServer) {
        // The IP text of an IPv4 client on a dual-stack socket arrives unmapped, so "::ffff:127.0.0.1" cannot
        // slip past this check and a local IPv4 client is recognised.
        if (!isLoopbackIp(ip)) {
            return replyOnly(reply::kUnauthorized, Close::afterReply);
        }
        return Decision{.reply = reply::kOk,
                        .close = Close::afterReply,
                        .logLine = std::string(kStopRequestedLine),
                        .effect = Effect::stopServer};
    }
    if (state.subscribed) {
        return commandTable(command, rules, ip, security);
    }
    // Unknown words get this answer as well, so "SOPR:1.0:bogus" and "SOPR:1.0:shutdown" look the
    // same before subscribing.
    return replyOnly(reply::kMustSubscribeFirst, Close::afterReply);
}

}  // namespace

Decision decide(std::string_view message, ConnectionState state, const ServerRules& rules, std::string_view ip,
                const Security& security) {
    // Comparisons further down are exact, so "Restart\r\n" matches its word only because the line
    // end is removed first.
    message = trim(message);
    if (state.subscribed && rules.commandTableOnlyWhenSubscribed) {
        // Everything but a well-formed prefixed message is dropped without a reply.
        if (!isPrefixed(message)) {
            return {};
        }
        const auto parsed = parsePrefixed(message);
        return parsed ? commandTable(parsed->command, rules, ip, security) : Decision{};
    }
    // Has to come before the legacy branch, which would log an empty message as an unknown
    // command.
    if (message.empty()) {
        return replyOnly({}, rules.closeOnEmptyMessage ? Close::afterReply : Close::no);
    }
    return isPrefixed(message) ? prefixedMessage(message, state, rules, ip, security)
                               : legacyMessage(message, rules, ip, security);
}

}  // namespace sopora::protocol
