#include "sopora/protocol/decision.hpp"

namespace sopora::protocol {

namespace {

Decision replyOnly(std::string_view reply, Close close) {
    return Decision{.reply = reply, .close = close};
}

Decision unknownWord(std::string_view reply, std::string_view word, std::string_view ip, Close close) {
    return Decision{.reply = reply, .close = close, .logLine = unknownCommandLine(word, ip), .logBeforeReply = true};
}

// The command table of a subscribed connection: the connection stays open in every row.
Decision commandTable(std::string_view command, std::string_view ip) {
    if (const auto action = powerActionForCommand(command)) {
        return Decision{.reply = reply::kOk,
                        .logLine = powerRequestLine(*action, ip, false),
                        .effect = Effect::power,
                        .action = *action};
    }
    if (command == command::kStatus || command == command::kSubscribe) {
        return replyOnly(reply::kOk, Close::no);
    }
    return unknownWord(reply::kUnknownCommand, command, ip, Close::no);
}

Decision legacyMessage(std::string_view message, const ServerRules& rules, std::string_view ip) {
    if (message == legacy::kCheckServerStatus) {
        return replyOnly(reply::kLegacyOnline, Close::afterReply);
    }
    if (const auto action = powerActionForLegacy(message)) {
        return Decision{.reply = reply::kLegacyOk,
                        .close = rules.closeLegacyBeforeAction ? Close::afterReply : Close::afterAction,
                        .logLine = powerRequestLine(*action, ip, true),
                        .effect = Effect::power,
                        .action = *action};
    }
    return unknownWord(reply::kLegacyUnknownCommand, message, ip, Close::afterReply);
}

Decision prefixedMessage(std::string_view message, ConnectionState state, const ServerRules& rules,
                         std::string_view ip) {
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
    if (command == command::kSubscribe) {
        return Decision{.reply = reply::kOk,
                        .logLine = deviceConnectedLine(ip, parsed->version),
                        .effect = Effect::subscribe,
                        .version = parsed->version};
    }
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
        return commandTable(command, ip);
    }
    return replyOnly(reply::kMustSubscribeFirst, Close::afterReply);
}

}  // namespace

Decision decide(std::string_view message, ConnectionState state, const ServerRules& rules, std::string_view ip) {
    message = trim(message);
    if (state.subscribed && rules.commandTableOnlyWhenSubscribed) {
        // Everything but a well-formed prefixed message is dropped without a reply.
        if (!isPrefixed(message)) {
            return {};
        }
        const auto parsed = parsePrefixed(message);
        return parsed ? commandTable(parsed->command, ip) : Decision{};
    }
    if (message.empty()) {
        return replyOnly({}, rules.closeOnEmptyMessage ? Close::afterReply : Close::no);
    }
    return isPrefixed(message) ? prefixedMessage(message, state, rules, ip) : legacyMessage(message, rules, ip);
}

}  // namespace sopora::protocol
