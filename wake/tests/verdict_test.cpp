/*
 * Feeds hand-built Facts to evaluate and checks the Report that comes back: the two verdicts, the
 * checks with their results, and the fixes offered. The good-machine builders are the shared
 * starting point, and a test spoils one or more fields of a fresh copy to see what that changes.
 * Further tests take the report on to overall, exitCode, logLine and checkText, so expected texts
 * are compared word for word and a changed sentence must be changed here too. The broadcast
 * arithmetic is checked on its own, without any Facts.
 */
#include "sopora/wake/wake.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sopora::wake {
namespace {

// A desktop PC as it should be: a wired adapter that wakes on a magic packet, armed and kept so across restarts.
Facts goodLinux() {
    // Fast startup and Modern Standby stay unset because they are Windows facts;
    // AnUnreadFactNeverGivesReady relies on that to skip them for this machine.
    Facts f;
    f.system = System::gnuLinux;
    f.adapterFound = true;
    f.interfaceName = "eth0";
    f.mac = "3C:52:82:5A:1F:07";
    f.ipv4 = "192.168.1.20";
    f.broadcast = "192.168.1.255";
    f.medium = Medium::wired;
    f.magicSupported = true;
    f.magicEnabled = true;
    f.deviceWakeEnabled = true;
    f.persistent = true;
    f.persistenceSource = "systemd .link";
    // The sleep mode bears on waking from sleep alone: with "s2idle" here the table expects
    // unknown from sleep but still ready from shutdown.
    f.memSleep = "deep";
    return f;
}

// The Windows counterpart, ready from sleep and from shutdown. It leaves persistent and memSleep
// unset, since the Windows report has a fast startup check where the Linux one has persistence.
// Fast startup and Modern Standby must be set to false, not left out: an unset value counts as
// unread and would cost the ready verdict.
Facts goodWindows() {
    Facts f;
    f.system = System::windows;
    f.adapterFound = true;
    f.interfaceName = "Ethernet";
    f.deviceDescription = "Intel(R) Ethernet Connection I219-V";
    f.mac = "3C:52:82:5A:1F:07";
    f.medium = Medium::wired;
    f.magicSupported = true;
    f.magicEnabled = true;
    f.magicOnly = true;
    f.deviceWakeEnabled = true;
    f.fastStartup = false;
    f.hibernation = true;
    f.modernStandby = false;
    return f;
}

// Differs from a plain Facts{} in this one flag, which turns the adapter check from a problem into
// an unknown.
Facts adapterUnread() {
    Facts f;
    f.adapterUnread = true;
    return f;
}

// Keeps the order of the report, so the lists in the table must name their checks in that order to
// compare equal.
std::vector<CheckId> idsWith(const Report& report, CheckResult result) {
    std::vector<CheckId> ids;
    for (const Check& check : report.checks) {
        if (check.result == result) {
            ids.push_back(check.id);
        }
    }
    return ids;
}

std::vector<CheckId> allIds(const Report& report) {
    std::vector<CheckId> ids;
    for (const Check& check : report.checks) {
        ids.push_back(check.id);
    }
    return ids;
}

// One row of the table: a machine and everything its report must say. The facts are a function,
// not a value, so a plain builder such as goodLinux and a changed one made by `with` fit the same
// field.
struct Situation {
    std::string name;
    std::function<Facts()> facts;
    Verdict fromSleep;
    Verdict fromShutdown;
    std::vector<CheckId> problems;
    std::vector<CheckId> unknowns;
    std::vector<FixId> fixes;
};

using C = CheckId;
using V = Verdict;

TEST(WakeVerdict, TableOfMachineSituations) {
    // Makes a builder that starts from a good machine and applies one change. Both captures are by
    // value, because the returned closure is stored in the table and runs long after this call has
    // ended.
    const auto with = [](Facts (*base)(), auto change) {
        return [base, change] {
            Facts f = base();
            change(f);
            return f;
        };
    };
    // The columns are name, facts, verdict from sleep, verdict from shutdown, problems, unknowns
    // and fixes. The two verdicts can part: lost persistence or fast startup spoils only the one
    // from shutdown, the sleep mode only the one from sleep. A problem normally gives notReady,
    // but a missing adapter is a problem whose verdicts are both unknown.
    const std::vector<Situation> situations = {
        {"Linux wired, armed and persistent", goodLinux, V::ready, V::ready, {}, {}, {}},
        {"Linux armed but not persistent",
         with(goodLinux, [](Facts& f) { f.persistent = false; }),
         V::ready,
         V::notReady,
         {C::persistence},
         {},
         {FixId::enableMagicPacket}},
        {"Linux persistence unread",
         with(goodLinux, [](Facts& f) { f.persistent.reset(); }),
         V::ready,
         V::unknown,
         {},
         {C::persistence},
         {}},
        {"Linux Wi-Fi",
         with(goodLinux, [](Facts& f) { f.medium = Medium::wireless; }),
         V::notReady,
         V::notReady,
         {C::medium},
         {},
         {}},
        {"Wi-Fi with magic off gets no fix",
         with(goodLinux,
              [](Facts& f) {
                  // Both problems are reported, yet no fix is offered: switching magic packets on
                  // would leave the Wi-Fi problem in place.
                  f.medium = Medium::wireless;
                  f.magicEnabled = false;
              }),
         V::notReady,
         V::notReady,
         {C::medium, C::magicEnabled},
         {},
         {}},
        {"no magic-packet support",
         with(goodLinux,
              [](Facts& f) {
                  // Magic packets are off as well, but only the missing support is listed as a
                  // problem; an adapter that cannot do it is not also blamed for having it off.
                  f.magicSupported = false;
                  f.magicEnabled = false;
              }),
         V::notReady,
         V::notReady,
         {C::magicSupport},
         {},
         {}},
        {"magic support unread",
         with(goodLinux,
              [](Facts& f) {
                  // Unlike missing support, unread support does not silence the next check: both
                  // are listed as unknown.
                  f.magicSupported.reset();
                  f.magicEnabled.reset();
              }),
         V::unknown,
         V::unknown,
         {},
         {C::magicSupport, C::magicEnabled},
         {}},
        {"supported but off now",
         with(goodLinux, [](Facts& f) { f.magicEnabled = false; }),
         V::notReady,
         V::notReady,
         {C::magicEnabled},
         {},
         {FixId::enableMagicPacket}},
        {"wakeup disabled in sysfs",
         with(goodLinux, [](Facts& f) { f.deviceWakeEnabled = false; }),
         V::notReady,
         V::notReady,
         {C::deviceWake},
         {},
         {FixId::enableMagicPacket}},
        {"wakeup unread",
         with(goodLinux, [](Facts& f) { f.deviceWakeEnabled.reset(); }),
         V::unknown,
         V::unknown,
         {},
         {C::deviceWake},
         {}},
        {"Linux suspend-to-idle",
         with(goodLinux, [](Facts& f) { f.memSleep = "s2idle"; }),
         V::unknown,
         V::ready,
         {},
         {C::sleepMode},
         {}},
        {"medium unread",
         with(goodLinux, [](Facts& f) { f.medium = Medium::unknown; }),
         V::unknown,
         V::unknown,
         {},
         {C::medium},
         {}},
        {"Windows wired and armed", goodWindows, V::ready, V::ready, {}, {}, {}},
        {"Windows fast startup on",
         with(goodWindows, [](Facts& f) { f.fastStartup = true; }),
         V::ready,
         V::notReady,
         {C::fastStartup},
         {},
         {FixId::disableFastStartup}},
        {"Windows Modern Standby",
         with(goodWindows, [](Facts& f) { f.modernStandby = true; }),
         V::unknown,
         V::ready,
         {},
         {C::sleepMode},
         {}},
        {"Windows not armed, magic off, fast startup on",
         with(goodWindows,
              [](Facts& f) {
                  // Three problems but two fixes: magic packets being off and the device not being
                  // armed share enableMagicPacket, which must be listed once.
                  f.deviceWakeEnabled = false;
                  f.magicEnabled = false;
                  f.fastStartup = true;
              }),
         V::notReady,
         V::notReady,
         {C::magicEnabled, C::deviceWake, C::fastStartup},
         {},
         {FixId::enableMagicPacket, FixId::disableFastStartup}},
        {"Windows armed state unread (as under Wine)",
         with(goodWindows, [](Facts& f) { f.deviceWakeEnabled.reset(); }),
         V::unknown,
         V::unknown,
         {},
         {C::deviceWake},
         {}},
        {"no adapter", [] { return Facts{}; }, V::unknown, V::unknown, {C::adapter}, {}, {}},
        {"the adapter unread (a sandbox hid the routes)",
         [] { return adapterUnread(); },
         V::unknown,
         V::unknown,
         {},
         {C::adapter},
         {}},
    };
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.name);
        const Report report = evaluate(s.facts());
        EXPECT_EQ(report.fromSleep, s.fromSleep);
        EXPECT_EQ(report.fromShutdown, s.fromShutdown);
        EXPECT_EQ(idsWith(report, CheckResult::problem), s.problems);
        EXPECT_EQ(idsWith(report, CheckResult::unknown), s.unknowns);
        EXPECT_EQ(report.fixes, s.fixes);
        // The firmware reminder is the single note in each row, even where no adapter was found.
        EXPECT_EQ(idsWith(report, CheckResult::note), std::vector<CheckId>{C::firmware});
        // The report must carry the facts it was made from, unchanged; the builder is run a second
        // time to get an equal copy.
        EXPECT_EQ(report.facts, s.facts());
    }
}

// The two systems differ only in the sixth place, persistence on Linux and fast startup on
// Windows. Without an adapter there is nothing to check in between, so just the adapter and the
// firmware reminder remain.
TEST(WakeVerdict, ChecksComeInEachSystemsOrder) {
    EXPECT_EQ(allIds(evaluate(goodLinux())),
              (std::vector<CheckId>{C::adapter, C::medium, C::magicSupport, C::magicEnabled, C::deviceWake,
                                    C::persistence, C::sleepMode, C::firmware}));
    EXPECT_EQ(allIds(evaluate(goodWindows())),
              (std::vector<CheckId>{C::adapter, C::medium, C::magicSupport, C::magicEnabled, C::deviceWake,
                                    C::fastStartup, C::sleepMode, C::firmware}));
    EXPECT_EQ(allIds(evaluate(Facts{})), (std::vector<CheckId>{C::adapter, C::firmware}));
}

// Whatever is left unread, no verdict says "ready": every fact of a good machine taken away in turn.
TEST(WakeVerdict, AnUnreadFactNeverGivesReady) {
    // Medium has its own value for unread, while the other facts are optionals that are emptied.
    const std::vector<std::function<void(Facts&)>> forget = {
        [](Facts& f) { f.medium = Medium::unknown; }, [](Facts& f) { f.magicSupported.reset(); },
        [](Facts& f) { f.magicEnabled.reset(); },     [](Facts& f) { f.deviceWakeEnabled.reset(); },
        [](Facts& f) { f.persistent.reset(); },       [](Facts& f) { f.memSleep.reset(); },
        [](Facts& f) { f.fastStartup.reset(); },      [](Facts& f) { f.modernStandby.reset(); },
    };
    for (Facts (*base)() : {goodLinux, goodWindows}) {
        for (std::size_t i = 0; i < forget.size(); ++i) {
            Facts facts = base();
            const Facts before = facts;
            forget[i](facts);
            // Forgetting a fact that was already unset changes nothing, and the machine would
            // rightly stay ready. This skips #6 and #7 for Linux, #4 and #5 for Windows.
            if (facts == before) {
                continue;  // a fact the other system has
            }
            const Report report = evaluate(facts);
            SCOPED_TRACE(testing::Message() << (facts.system == System::windows ? "Windows" : "Linux") << " #" << i);
            EXPECT_NE(overall(report), Verdict::ready);
            // One of the two verdicts may stay ready: with persistence unread, Linux still wakes
            // from sleep.
            EXPECT_FALSE(report.fromSleep == Verdict::ready && report.fromShutdown == Verdict::ready);
        }
    }
}

TEST(WakeVerdict, LogLinesAndSentences) {
    EXPECT_EQ(logLine(evaluate(goodLinux())), "Wake-on-LAN: ready on eth0 (3C:52:82:5A:1F:07)");

    // Ready from sleep but not from shutdown: the line reports the worse of the two, followed by
    // the sentence of the check that caused it.
    Facts notPersistent = goodLinux();
    notPersistent.persistent = false;
    EXPECT_EQ(logLine(evaluate(notPersistent)),
              "Wake-on-LAN: not ready on eth0 (3C:52:82:5A:1F:07): Wake on magic packet is on now, but switched off "
              "again at the next start.");

    Facts wifi = goodLinux();
    wifi.interfaceName = "wlp2s0";
    wifi.medium = Medium::wireless;
    EXPECT_EQ(logLine(evaluate(wifi)),
              "Wake-on-LAN: not ready on wlp2s0 (3C:52:82:5A:1F:07): Wi-Fi adapters almost "
              "never wake a PC: connect it by cable.");

    Facts unread = goodLinux();
    unread.persistent.reset();
    EXPECT_EQ(logLine(evaluate(unread)),
              "Wake-on-LAN: unknown on eth0 (3C:52:82:5A:1F:07): Whether wake on magic "
              "packet stays on after a restart could not be read.");

    // Support and state are both unread here, but the line holds only the sentence about support.
    // The denied flag adds the reason after the colon.
    Facts denied = goodLinux();
    denied.magicSupported.reset();
    denied.magicEnabled.reset();
    denied.magicReadDenied = true;
    EXPECT_EQ(logLine(evaluate(denied)),
              "Wake-on-LAN: unknown on eth0 (3C:52:82:5A:1F:07): Whether the adapter can "
              "wake the PC on a magic packet could not be read: the system tells it only "
              "to administrators.");

    // With no interface name or MAC to show, the line drops the "on ... (...)" part.
    EXPECT_EQ(logLine(evaluate(Facts{})),
              "Wake-on-LAN: unknown: No network adapter was found for the address the phone uses.");
    EXPECT_EQ(logLine(evaluate(adapterUnread())),
              "Wake-on-LAN: unknown: Which network adapter the phone uses could not be read.");

    Facts fastStartup = goodWindows();
    fastStartup.fastStartup = true;
    EXPECT_EQ(checkText({C::fastStartup, CheckResult::problem}, fastStartup),
              "Fast startup is on: a shutdown from the Start menu is then a hybrid one, which a magic packet does "
              "not wake.");
    EXPECT_EQ(checkText({C::firmware, CheckResult::note}, fastStartup),
              "No operating system can see the firmware: Wake on LAN must be on in the BIOS/UEFI, and ErP or Deep "
              "Sleep off.");
    // The sentence follows the result passed in, not the facts: goodLinux has device wake enabled,
    // yet the problem text comes back.
    EXPECT_EQ(checkText({C::deviceWake, CheckResult::problem}, goodLinux()),
              "The system does not allow the adapter to wake the PC (its power/wakeup is disabled).");
}

// Every check of every situation has a sentence of its own: no empty text, none of another check's.
TEST(WakeVerdict, EveryCheckHasASentence) {
    for (const Facts& facts : {goodLinux(), goodWindows(), Facts{}}) {
        for (const Check& check : evaluate(facts).checks) {
            // Each check is asked for all three results, whatever evaluate gave it, so sentences
            // that these machines do not bring up are covered too.
            for (CheckResult result : {CheckResult::ok, CheckResult::problem, CheckResult::unknown}) {
                const std::string text = checkText({check.id, result}, facts);
                EXPECT_FALSE(text.empty());
                EXPECT_EQ(text.back(), '.') << text;
            }
        }
    }
}

// 0 means ready, 1 not ready and 2 unknown. A missing adapter gives 2, as its verdicts are unknown
// although its check is a problem.
TEST(WakeVerdict, ExitCodesAndOverall) {
    EXPECT_EQ(exitCode(overall(evaluate(goodLinux()))), 0);
    Facts off = goodLinux();
    off.magicEnabled = false;
    EXPECT_EQ(exitCode(overall(evaluate(off))), 1);
    EXPECT_EQ(exitCode(overall(evaluate(Facts{}))), 2);
}

TEST(WakeBroadcast, FromAddressAndPrefix) {
    const struct {
        const char* ipv4;
        int prefix;
        const char* broadcast;
    } cases[] = {
        {"192.168.1.20", 24, "192.168.1.255"},
        {"10.1.2.3", 8, "10.255.255.255"},
        {"172.16.5.4", 20, "172.16.15.255"},
        {"192.168.1.20", 32, "192.168.1.20"},
        {"192.168.1.20", 0, "255.255.255.255"},
        {"192.168.1.20", 33, ""},
        {"192.168.1.20", -1, ""},
        {"192.168.1", 24, ""},
        {"192.168.1.256", 24, ""},
        {"::1", 64, ""},
        {"192.168.1.20 ", 24, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(broadcastAddress(c.ipv4, c.prefix), c.broadcast) << c.ipv4 << "/" << c.prefix;
    }
}

}  // namespace
}  // namespace sopora::wake
