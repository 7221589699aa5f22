#include "sopora/protocol/decision.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace p = sopora::protocol;
using p::Close;
using p::Decision;
using p::Effect;
using p::PowerAction;

namespace sopora::protocol {
// Readable failures: the whole decision, field by field.
void PrintTo(const Decision& d, std::ostream* out) {
    *out << "{reply=\"" << escapeForLog(d.reply) << "\" close=" << static_cast<int>(d.close) << " log=\"" << d.logLine
         << "\" logBeforeReply=" << d.logBeforeReply << " effect=" << static_cast<int>(d.effect)
         << " action=" << static_cast<int>(d.action) << " version=\"" << d.version << "\"}";
}
}  // namespace sopora::protocol

namespace {

enum class Side { standalone, embedded, both };

struct DecisionCase {
    std::string_view message;
    bool subscribed;
    Side side;
    Decision expected;
    std::string_view ip = "192.168.1.20";
};

// The shapes of decision that recur in the tables below.
Decision answer(std::string_view reply, Close close = Close::no) {
    return {.reply = reply, .close = close};
}

Decision loggedFirst(std::string_view reply, Close close, std::string log) {
    return {.reply = reply, .close = close, .logLine = std::move(log), .logBeforeReply = true};
}

Decision statusCheck(std::string log) {
    return loggedFirst("SOPR:online\n", Close::afterReply, std::move(log));
}

Decision subscription(std::string_view version, std::string log) {
    return {.reply = "SOPR:ok\n", .logLine = std::move(log), .effect = Effect::subscribe, .version = version};
}

Decision power(std::string_view reply, Close close, std::string log, PowerAction action) {
    return {.reply = reply, .close = close, .logLine = std::move(log), .effect = Effect::power, .action = action};
}

const Decision kNothing{};
const Decision kMustSubscribe = answer("SOPR:error:must_subscribe_first\n", Close::afterReply);

void check(const DecisionCase& c) {
    const auto run = [&](const p::ServerRules& rules, const char* name) {
        SCOPED_TRACE(std::string(name) + (c.subscribed ? ", subscribed: " : ", fresh: ") + p::escapeForLog(c.message));
        EXPECT_EQ(p::decide(c.message, {.subscribed = c.subscribed}, rules, c.ip), c.expected);
    };
    if (c.side != Side::embedded) {
        run(p::kStandaloneServerRules, "standalone");
    }
    if (c.side != Side::standalone) {
        run(p::kEmbeddedServerRules, "embedded");
    }
}

TEST(Decision, FirstMessageOfAConnection) {
    const DecisionCase cases[] = {
        // Status checks, with or without white space and extra fields, log first and close.
        {"SOPR:1.0:status", false, Side::both, statusCheck("[STATUS] Check from 192.168.1.20")},
        {"  SOPR::status:extra:fields\r\n", false, Side::both, statusCheck("[STATUS] Check from 192.168.1.20")},
        {"SOPR:2.1:subscribe\n", false, Side::both,
         subscription("2.1", "[+] Device connected: 192.168.1.20 (app v2.1)")},
        // The version is client text: escaped in the log line, passed on as it came.
        {"SOPR:1\x1b:subscribe", false, Side::both,
         subscription("1\x1b", "[+] Device connected: 192.168.1.20 (app v1\\x1b)")},
        {"SOPR:1.0:shutdown", false, Side::both, kMustSubscribe},
        {"SOPR:1.0:bogus", false, Side::both, kMustSubscribe},
        // Format errors differ: the standalone server closes, the embedded one reads again.
        {"SOPR:status", false, Side::standalone, answer("SOPR:error:invalid_format\n", Close::afterReply)},
        {"SOPR:status", false, Side::embedded, answer("SOPR:error:invalid_format\n")},
        {"SOPR:", false, Side::standalone, answer("SOPR:error:invalid_format\n", Close::afterReply)},
        // Empty messages: closed without a reply, or ignored.
        {" \r\n", false, Side::standalone, answer({}, Close::afterReply)},
        {" \r\n", false, Side::embedded, kNothing},
        {"", false, Side::embedded, kNothing},
        // Two requests in one read form one message whose command word is unrecognised.
        {"SOPR:1.0:subscribe\nSOPR:1.0:shutdown\n", false, Side::both, kMustSubscribe},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

TEST(Decision, LegacyWords) {
    const DecisionCase cases[] = {
        {"checkServerStatus", false, Side::both, answer("online", Close::afterReply)},
        {"checkServerStatus\n", true, Side::embedded, answer("online", Close::afterReply)},
        // The standalone server closes once the action has started, the embedded one right after the reply.
        {"Shutdown", false, Side::standalone,
         power("ok", Close::afterAction, "[POWER] SHUTDOWN requested by 192.168.1.20 (legacy)", PowerAction::shutdown)},
        {"Shutdown", false, Side::embedded,
         power("ok", Close::afterReply, "[POWER] SHUTDOWN requested by 192.168.1.20 (legacy)", PowerAction::shutdown)},
        {"Restart\r\n", false, Side::standalone,
         power("ok", Close::afterAction, "[RESTART] RESTART requested by 192.168.1.20 (legacy)", PowerAction::restart)},
        {"Sleep", true, Side::embedded,
         power("ok", Close::afterReply, "[SLEEP] SLEEP requested by 192.168.1.20 (legacy)", PowerAction::sleep)},
        // Case matters, also for the prefix; client text is escaped in the log line.
        {"shutdown", false, Side::both,
         loggedFirst("error:unknown_command", Close::afterReply, "[?] Unknown command \"shutdown\" from 192.168.1.20")},
        {"sopr:1.0:status", false, Side::both,
         loggedFirst("error:unknown_command", Close::afterReply,
                     "[?] Unknown command \"sopr:1.0:status\" from 192.168.1.20")},
        {"bad\nword\xff", false, Side::both,
         loggedFirst("error:unknown_command", Close::afterReply,
                     "[?] Unknown command \"bad\\nword\\xff\" from 192.168.1.20")},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

TEST(Decision, StopRequest) {
    const Decision accepted{.reply = "SOPR:ok\n",
                            .close = Close::afterReply,
                            .logLine = "Stop requested via TCP",
                            .effect = Effect::stopServer};
    const Decision refused = answer("SOPR:error:unauthorized\n", Close::afterReply);
    const DecisionCase cases[] = {
        {"SOPR:2.2.0:stop_server", false, Side::standalone, accepted, "127.0.0.1"},
        {"SOPR:2.2.0:stop_server", false, Side::standalone, accepted, "::1"},
        {"SOPR:2.2.0:stop_server", false, Side::standalone, refused, "192.168.1.20"},
        {"SOPR:2.2.0:stop_server", false, Side::standalone, refused, "::ffff:127.0.0.1"},
        {"SOPR:2.2.0:stop_server", false, Side::standalone, refused, "127.0.0.2"},
        // The embedded server has no such command.
        {"SOPR:2.2.0:stop_server", false, Side::embedded, kMustSubscribe, "127.0.0.1"},
        // After subscribing it is an unrecognised word on both.
        {"SOPR:2.2.0:stop_server", true, Side::both,
         loggedFirst("SOPR:error:unknown_command\n", Close::no, "[?] Unknown command \"stop_server\" from 127.0.0.1"),
         "127.0.0.1"},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

TEST(Decision, SubscribedConnection) {
    const DecisionCase cases[] = {
        // The command table: the connection stays open in every row.
        {"SOPR:1.0:shutdown", true, Side::both,
         power("SOPR:ok\n", Close::no, "[POWER] SHUTDOWN requested by 192.168.1.20", PowerAction::shutdown)},
        {"SOPR:1.0:restart\n", true, Side::both,
         power("SOPR:ok\n", Close::no, "[RESTART] RESTART requested by 192.168.1.20", PowerAction::restart)},
        {"SOPR:1.0:sleep", true, Side::both,
         power("SOPR:ok\n", Close::no, "[SLEEP] SLEEP requested by 192.168.1.20", PowerAction::sleep)},
        {"SOPR:1.0:Shutdown", true, Side::both,
         loggedFirst("SOPR:error:unknown_command\n", Close::no, "[?] Unknown command \"Shutdown\" from 192.168.1.20")},
        // The standalone server answers "status" and "subscribe" from the command table ...
        {"SOPR:1.0:status", true, Side::standalone, answer("SOPR:ok\n")},
        {"SOPR:1.0:subscribe", true, Side::standalone, answer("SOPR:ok\n")},
        // ... the embedded server dispatches them again: a status check closes, a subscription registers anew.
        {"SOPR:1.0:status", true, Side::embedded, statusCheck("[STATUS] Check from 192.168.1.20")},
        {"SOPR:3.0:subscribe", true, Side::embedded,
         subscription("3.0", "[+] Device connected: 192.168.1.20 (app v3.0)")},
        // The standalone server drops everything but well-formed prefixed messages without a reply ...
        {"Shutdown", true, Side::standalone, kNothing},
        {"checkServerStatus", true, Side::standalone, kNothing},
        {"SOPR:status", true, Side::standalone, kNothing},
        {"  ", true, Side::standalone, kNothing},
        {"", true, Side::standalone, kNothing},
        // ... the embedded server answers them as on a fresh connection.
        {"SOPR:status", true, Side::embedded, answer("SOPR:error:invalid_format\n")},
        {"  ", true, Side::embedded, kNothing},
    };
    for (const auto& c : cases) {
        check(c);
    }
}

}  // namespace

TEST(Decision, TrustedPhonesAndTestMode) {
    const p::Security off{};
    const p::Security untrusted{.requireTrusted = true, .peerTrusted = false};
    const p::Security trusted{.requireTrusted = true, .peerTrusted = true};
    const p::Security testMode{.testMode = true};
    const p::Security untrustedInTestMode{.requireTrusted = true, .peerTrusted = false, .testMode = true};
    const p::Security trustedInTestMode{.requireTrusted = true, .peerTrusted = true, .testMode = true};
    // Without the switch, whether the peer is trusted changes nothing.
    const p::Security offUntrusted{.requireTrusted = false, .peerTrusted = false};

    struct SecurityCase {
        std::string_view message;
        bool subscribed;
        Side side;
        p::Security security;
        Decision expected;
        std::string_view ip = "192.168.1.20";
    };
    const std::string blockedShutdown = "[SECURITY] Blocked SHUTDOWN from 192.168.1.20 (not trusted)";
    const Decision refusedOpen = loggedFirst("SOPR:error:unauthorized\n", Close::no, blockedShutdown);
    const Decision refusedClosing = loggedFirst("SOPR:error:unauthorized\n", Close::afterReply, blockedShutdown);
    const Decision shutdown =
        power("SOPR:ok\n", Close::no, "[POWER] SHUTDOWN requested by 192.168.1.20", PowerAction::shutdown);
    // A power request in test mode: the reply and the line where they always are, no effect.
    const auto notRun = [](std::string_view reply, Close close, std::string log, PowerAction action) {
        return Decision{.reply = reply, .close = close, .logLine = std::move(log), .action = action};
    };
    const Decision shutdownNotRun =
        notRun("SOPR:ok\n", Close::no, "[POWER] SHUTDOWN requested by 192.168.1.20 (test mode: not run)",
               PowerAction::shutdown);
    const SecurityCase cases[] = {
        {"SOPR:1.0:shutdown", true, Side::both, off, shutdown},
        {"SOPR:1.0:shutdown", true, Side::both, offUntrusted, shutdown},
        {"SOPR:1.0:shutdown", true, Side::both, trusted, shutdown},
        // Refused as a malformed message is answered: the standalone server closes, the embedded one reads on.
        {"SOPR:1.0:shutdown", true, Side::standalone, untrusted, refusedClosing},
        {"SOPR:1.0:shutdown", true, Side::embedded, untrusted, refusedOpen},
        {"SOPR:1.0:restart", true, Side::embedded, untrusted,
         loggedFirst("SOPR:error:unauthorized\n", Close::no,
                     "[SECURITY] Blocked RESTART from 192.168.1.20 (not trusted)")},
        {"SOPR:1.0:sleep", true, Side::standalone, untrusted,
         loggedFirst("SOPR:error:unauthorized\n", Close::afterReply,
                     "[SECURITY] Blocked SLEEP from 192.168.1.20 (not trusted)")},
        // The local host is always trusted; a mapped or other loopback address is not the local host.
        {"SOPR:1.0:shutdown", true, Side::both, untrusted,
         power("SOPR:ok\n", Close::no, "[POWER] SHUTDOWN requested by 127.0.0.1", PowerAction::shutdown), "127.0.0.1"},
        {"SOPR:1.0:shutdown", true, Side::both, untrusted,
         power("SOPR:ok\n", Close::no, "[POWER] SHUTDOWN requested by ::1", PowerAction::shutdown), "::1"},
        {"SOPR:1.0:shutdown", true, Side::embedded, untrusted,
         loggedFirst("SOPR:error:unauthorized\n", Close::no,
                     "[SECURITY] Blocked SHUTDOWN from 127.0.0.2 (not trusted)"),
         "127.0.0.2"},
        // Legacy: closed without a reply.
        {"Shutdown", false, Side::both, untrusted, loggedFirst({}, Close::afterReply, blockedShutdown)},
        {"Sleep\r\n", true, Side::embedded, untrusted,
         loggedFirst({}, Close::afterReply, "[SECURITY] Blocked SLEEP from 192.168.1.20 (not trusted)")},
        {"Shutdown", false, Side::standalone, trusted,
         power("ok", Close::afterAction, "[POWER] SHUTDOWN requested by 192.168.1.20 (legacy)", PowerAction::shutdown)},
        // Status checks and subscriptions stay open to every phone.
        {"SOPR:1.0:status", false, Side::both, untrusted, statusCheck("[STATUS] Check from 192.168.1.20")},
        {"checkServerStatus", false, Side::both, untrusted, answer("online", Close::afterReply)},
        {"SOPR:2.1:subscribe", false, Side::both, untrusted,
         subscription("2.1", "[+] Device connected: 192.168.1.20 (app v2.1)")},
        {"SOPR:2.1:status", true, Side::standalone, untrusted, answer("SOPR:ok\n")},
        {"SOPR:2.1:status", true, Side::embedded, untrusted, statusCheck("[STATUS] Check from 192.168.1.20")},
        // Not subscribed yet: the usual answer, before any question of trust.
        {"SOPR:1.0:shutdown", false, Side::both, untrusted, kMustSubscribe},
        // Test mode: answered and logged as usual, nothing started, the connection goes as usual.
        {"SOPR:1.0:shutdown", true, Side::both, testMode, shutdownNotRun},
        {"SOPR:1.0:shutdown", true, Side::both, trustedInTestMode, shutdownNotRun},
        {"Restart", false, Side::standalone, testMode,
         notRun("ok", Close::afterAction, "[RESTART] RESTART requested by 192.168.1.20 (legacy) (test mode: not run)",
                PowerAction::restart)},
        {"Restart", false, Side::embedded, testMode,
         notRun("ok", Close::afterReply, "[RESTART] RESTART requested by 192.168.1.20 (legacy) (test mode: not run)",
                PowerAction::restart)},
        // A refusal stays a refusal in test mode.
        {"SOPR:1.0:shutdown", true, Side::embedded, untrustedInTestMode, refusedOpen},
    };
    for (const SecurityCase& c : cases) {
        const auto run = [&](const p::ServerRules& rules, const char* name) {
            SCOPED_TRACE(std::string(name) + (c.subscribed ? ", subscribed: " : ", fresh: ") +
                         p::escapeForLog(c.message) + " from " + std::string(c.ip));
            EXPECT_EQ(p::decide(c.message, {.subscribed = c.subscribed}, rules, c.ip, c.security), c.expected);
        };
        if (c.side != Side::embedded) {
            run(p::kStandaloneServerRules, "standalone");
        }
        if (c.side != Side::standalone) {
            run(p::kEmbeddedServerRules, "embedded");
        }
    }
}
