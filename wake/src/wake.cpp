/*
 * Turns the facts read from a PC into a report on whether it can be woken over the network, and
 * puts that report into English. evaluate comes first: it fills the list of checks, then derives
 * the verdicts for sleep and for shutdown from that list, so a check left out of the list has no
 * weight. overall, exitCode and verdictText reduce the verdicts further, while checkText and
 * logLine need the report together with the facts it was made from. An empty optional means a fact
 * was not read, and it ends as unknown, not as a problem. broadcastAddress stands apart as plain
 * address arithmetic on its arguments.
 */
#include "sopora/wake/wake.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>

namespace sopora::wake {

namespace {

// Keeps the three states of a fact apart, so an unread one cannot pass for a bad one. True has to
// mean good here; a fact whose true is the bad state must be negated by the caller first, as
// evaluate does for fast startup.
CheckResult fromFact(const std::optional<bool>& good) {
    if (!good) {
        return CheckResult::unknown;
    }
    return *good ? CheckResult::ok : CheckResult::problem;
}

// Wireless counts as a full problem, not a doubt, and since both verdicts rest on the medium it
// makes both of them not ready.
CheckResult mediumResult(Medium medium) {
    switch (medium) {
        case Medium::wired:
            return CheckResult::ok;
        case Medium::wireless:
            return CheckResult::problem;
        case Medium::unknown:
            break;
    }
    return CheckResult::unknown;
}

// "deep" (suspend to RAM) and "shallow" (standby) keep the adapter's wake path powered as the firmware arms it;
// suspend-to-idle leaves that to the platform, so it may or may not wake.
CheckResult sleepModeResult(const Facts& facts) {
    // On Windows memSleep is not consulted, and elsewhere modernStandby is not. No path here gives
    // a problem, so the sleep mode can turn a ready verdict into unknown but cannot make it not
    // ready.
    if (facts.system == System::windows) {
        if (!facts.modernStandby) {
            return CheckResult::unknown;
        }
        return *facts.modernStandby ? CheckResult::unknown : CheckResult::ok;
    }
    // An empty optional compares unequal to every string, so an unread mode falls through to
    // unknown together with "s2idle".
    if (facts.memSleep == "deep" || facts.memSleep == "shallow") {
        return CheckResult::ok;
    }
    return CheckResult::unknown;
}

// Each verdict is the worst of the checks it rests on: one problem makes it not ready, else one unknown makes
// it unknown; only checks that were all read and good make it ready.
Verdict verdictOver(const std::vector<Check>& checks, std::initializer_list<CheckId> restsOn) {
    // Starting from ready means that a check named in restsOn but absent from the list is passed
    // over silently. evaluate relies on this when it leaves out magicEnabled: the failed
    // magicSupport check already makes the verdict not ready.
    Verdict verdict = Verdict::ready;
    for (const Check& check : checks) {
        if (std::find(restsOn.begin(), restsOn.end(), check.id) == restsOn.end()) {
            continue;
        }
        if (check.result == CheckResult::problem) {
            return Verdict::notReady;
        }
        // The loop must go on after an unknown, because a later problem outranks it: deviceWake
        // unknown followed by persistence problem gives not ready.
        if (check.result == CheckResult::unknown) {
            verdict = Verdict::unknown;
        }
    }
    return verdict;
}

}  // namespace

Report evaluate(const Facts& facts) {
    Report report;
    report.facts = facts;
    auto& checks = report.checks;
    if (!facts.adapterFound) {
        // Without an adapter there is nothing to judge the other checks by, so the list stops at
        // two entries and both verdicts keep the values a new Report starts with. An adapter that
        // could not be looked up is unknown; one looked for and not found is a problem.
        checks = {{CheckId::adapter, facts.adapterUnread ? CheckResult::unknown : CheckResult::problem},
                  {CheckId::firmware, CheckResult::note}};
        return report;
    }
    const bool windows = facts.system == System::windows;
    checks.push_back({CheckId::adapter, CheckResult::ok});
    checks.push_back({CheckId::medium, mediumResult(facts.medium)});
    checks.push_back({CheckId::magicSupport, fromFact(facts.magicSupported)});
    // Whether an adapter without magic-packet wake has it on says nothing more.
    if (facts.magicSupported != false) {
        // An empty optional also differs from false, so the check is still listed when support is
        // unread.
        checks.push_back({CheckId::magicEnabled, fromFact(facts.magicEnabled)});
    }
    checks.push_back({CheckId::deviceWake, fromFact(facts.deviceWakeEnabled)});
    if (windows) {
        // On is the bad state, so the value is flipped before fromFact: true becomes false and
        // then a problem. The empty case is passed on by hand, which keeps an unread setting
        // unknown.
        checks.push_back(
            {CheckId::fastStartup, fromFact(facts.fastStartup ? std::optional(!*facts.fastStartup) : std::nullopt)});
    } else {
        checks.push_back({CheckId::persistence, fromFact(facts.persistent)});
    }
    checks.push_back({CheckId::sleepMode, sleepModeResult(facts)});
    // A note is ignored by verdictOver and firmware is in neither list below, so a ready verdict
    // still leaves the firmware setting for the user to check.
    checks.push_back({CheckId::firmware, CheckResult::note});

    // The two verdicts share five checks and differ in the sixth: the sleep mode here, fast
    // startup or persistence below. A wired Windows PC with all else good but fast startup on is
    // thus ready from sleep and not ready from shutdown.
    report.fromSleep = verdictOver(checks, {CheckId::adapter, CheckId::medium, CheckId::magicSupport,
                                            CheckId::magicEnabled, CheckId::deviceWake, CheckId::sleepMode});
    report.fromShutdown =
        verdictOver(checks, {CheckId::adapter, CheckId::medium, CheckId::magicSupport, CheckId::magicEnabled,
                             CheckId::deviceWake, windows ? CheckId::fastStartup : CheckId::persistence});

    // A fix helps only a wired adapter that can wake on a magic packet at all.
    if (facts.medium == Medium::wired && facts.magicSupported == true) {
        // The comparisons with false are deliberate: an unread fact does not lead to a suggestion.
        // One entry covers all three facts, so it is added once even if several of them are false.
        if (facts.magicEnabled == false || facts.deviceWakeEnabled == false ||
            (!windows && facts.persistent == false)) {
            report.fixes.push_back(FixId::enableMagicPacket);
        }
        if (windows && facts.fastStartup == true) {
            report.fixes.push_back(FixId::disableFastStartup);
        }
    }
    return report;
}

// Ranks the two verdicts as verdictOver ranks checks: not ready beats unknown, and unknown beats
// ready. Ready from sleep with unknown from shutdown gives unknown.
Verdict overall(const Report& report) {
    if (report.fromSleep == Verdict::ready && report.fromShutdown == Verdict::ready) {
        return Verdict::ready;
    }
    if (report.fromSleep == Verdict::notReady || report.fromShutdown == Verdict::notReady) {
        return Verdict::notReady;
    }
    return Verdict::unknown;
}

// Zero is the usual success status of a process, so a shell condition holds for ready alone, while
// 1 and 2 let a script tell a known problem from missing facts.
int exitCode(Verdict verdict) {
    switch (verdict) {
        case Verdict::ready:
            return 0;
        case Verdict::notReady:
            return 1;
        case Verdict::unknown:
            break;
    }
    return 2;
}

std::string verdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::ready:
            return "ready";
        case Verdict::notReady:
            return "not ready";
        case Verdict::unknown:
            break;
    }
    return "unknown";
}

namespace {

// The name and MAC are used only for an ok result, which evaluate gives only when an adapter was
// found.
std::string adapterText(const Check& check, const Facts& facts) {
    if (check.result == CheckResult::unknown) {
        return "Which network adapter the phone uses could not be read.";
    }
    if (check.result != CheckResult::ok) {
        return "No network adapter was found for the address the phone uses.";
    }
    return "The phone uses the adapter " + facts.interfaceName + " (" + facts.mac + ").";
}

std::string mediumText(CheckResult result) {
    switch (result) {
        case CheckResult::ok:
            return "The adapter is wired.";
        case CheckResult::problem:
            return "Wi-Fi adapters almost never wake a PC: connect it by cable.";
        default:
            return "Whether the adapter is wired or Wi-Fi could not be read.";
    }
}

// Why a magic-packet fact is unread, where the system said so.
std::string unreadBecause(const Facts& facts) {
    // Both endings start with a space and carry the full stop, because the callers append them to
    // a sentence that has neither.
    return facts.magicReadDenied ? " could not be read: the system tells it only to administrators."
                                 : " could not be read.";
}

std::string magicSupportText(CheckResult result, const Facts& facts) {
    switch (result) {
        case CheckResult::ok:
            return "The adapter can wake the PC on a magic packet.";
        case CheckResult::problem:
            return "The adapter cannot wake the PC on a magic packet.";
        default:
            return "Whether the adapter can wake the PC on a magic packet" + unreadBecause(facts);
    }
}

std::string magicEnabledText(CheckResult result, const Facts& facts) {
    switch (result) {
        case CheckResult::ok:
            // magicOnly is compared with both values so that an unread one matches neither and the
            // text stays silent about other traffic.
            if (facts.magicOnly == true) {
                return "Wake on magic packet is on, and only a magic packet wakes the PC.";
            }
            if (facts.magicOnly == false) {
                return "Wake on magic packet is on; other network traffic may wake the PC too.";
            }
            return "Wake on magic packet is on.";
        case CheckResult::problem:
            return "Wake on magic packet is off.";
        default:
            return "Whether wake on magic packet is on" + unreadBecause(facts);
    }
}

std::string deviceWakeText(CheckResult result, const Facts& facts) {
    const bool windows = facts.system == System::windows;
    switch (result) {
        case CheckResult::ok:
            return windows ? "Windows allows the adapter to wake the PC."
                           : "The system allows the adapter to wake the PC.";
        case CheckResult::problem:
            return windows ? "Windows does not allow the adapter to wake the PC."
                           : "The system does not allow the adapter to wake the PC (its power/wakeup is disabled).";
        default:
            return windows ? "Whether Windows allows the adapter to wake the PC could not be read."
                           : "Whether the system allows the adapter to wake the PC could not be read.";
    }
}

std::string persistenceText(CheckResult result, const Facts& facts) {
    switch (result) {
        case CheckResult::ok:
            return facts.persistenceSource.empty()
                       ? "Wake on magic packet is switched on again at every start."
                       : "Wake on magic packet is switched on again at every start (" + facts.persistenceSource + ").";
        case CheckResult::problem:
            // The same problem has two wordings. If the present state is off or unread, the second
            // is used, as it claims nothing about now.
            if (facts.magicEnabled == true) {
                return "Wake on magic packet is on now, but switched off again at the next start.";
            }
            return "Wake on magic packet is not switched on at start.";
        default:
            return "Whether wake on magic packet stays on after a restart could not be read.";
    }
}

// The result is the reverse of the setting: ok stands for fast startup being off.
std::string fastStartupText(CheckResult result) {
    switch (result) {
        case CheckResult::ok:
            return "Fast startup is off, so a shutdown switches the PC fully off.";
        case CheckResult::problem:
            return "Fast startup is on: a shutdown from the Start menu is then a hybrid one, which a magic packet does "
                   "not wake.";
        default:
            return "Whether fast startup is on could not be read.";
    }
}

std::string sleepModeText(CheckResult result, const Facts& facts) {
    if (facts.system == System::windows) {
        if (result == CheckResult::ok) {
            return "The PC sleeps in classic sleep (S3).";
        }
        // An unknown result has two sources here, Modern Standby being in use and the mode being
        // unread, so the text goes back to the facts to tell them apart.
        if (facts.modernStandby == true) {
            return "The PC sleeps in Modern Standby: whether a magic packet wakes it depends on the hardware.";
        }
        return "How the PC sleeps could not be read.";
    }
    if (result == CheckResult::ok) {
        // The dereference relies on sleepModeResult having given ok, which outside Windows
        // requires memSleep to hold "deep" or "shallow". Pass the same facts the check was made
        // from.
        return "The PC sleeps in suspend to RAM (" + *facts.memSleep + ").";
    }
    if (facts.memSleep) {
        return "The PC sleeps in suspend-to-idle (" + *facts.memSleep +
               "): whether a magic packet wakes it depends on the hardware.";
    }
    return "How the PC sleeps could not be read.";
}

}  // namespace

// The facts must be those the check was evaluated from, since several sentences take names and
// details from them that the check itself does not carry.
std::string checkText(const Check& check, const Facts& facts) {
    switch (check.id) {
        case CheckId::adapter:
            return adapterText(check, facts);
        case CheckId::medium:
            return mediumText(check.result);
        case CheckId::magicSupport:
            return magicSupportText(check.result, facts);
        case CheckId::magicEnabled:
            return magicEnabledText(check.result, facts);
        case CheckId::deviceWake:
            return deviceWakeText(check.result, facts);
        case CheckId::persistence:
            return persistenceText(check.result, facts);
        case CheckId::fastStartup:
            return fastStartupText(check.result);
        case CheckId::sleepMode:
            return sleepModeText(check.result, facts);
        case CheckId::firmware:
            // The firmware sentence stands after the switch, so the function also returns a text
            // for a value outside the enum.
            break;
    }
    return "No operating system can see the firmware: Wake on LAN must be on in the BIOS/UEFI, and ErP or Deep "
           "Sleep off.";
}

std::string logLine(const Report& report) {
    const Verdict verdict = overall(report);
    std::string line = "Wake-on-LAN: " + verdictText(verdict);
    if (report.facts.adapterFound) {
        line += " on " + report.facts.interfaceName + " (" + report.facts.mac + ")";
    }
    if (verdict == Verdict::ready) {
        return line;
    }
    // The first check that makes the verdict what it is; with no adapter the verdicts are unknown for want of one.
    const CheckResult why = verdict == Verdict::notReady ? CheckResult::problem : CheckResult::unknown;
    // The second pass matters when no adapter was found: the verdict is unknown, yet the list
    // holds a problem and a note but no unknown check. The first pass then finds nothing and the
    // second reports the missing adapter. For a not ready verdict both passes look for the same
    // result.
    for (const CheckResult result : {why, CheckResult::problem}) {
        for (const Check& check : report.checks) {
            if (check.result == result) {
                return line + ": " + checkText(check, report.facts);
            }
        }
    }
    return line;
}

std::string broadcastAddress(std::string_view ipv4, int prefixLength) {
    if (prefixLength < 0 || prefixLength > 32) {
        return {};
    }
    std::array<std::uint32_t, 4> parts{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            // The bounds test has to come before the character is read, as the text may end after
            // any part, as in "10.0".
            if (at >= ipv4.size() || ipv4[at] != '.') {
                return {};
            }
            ++at;
        }
        const char* begin = ipv4.data() + at;
        const char* end = ipv4.data() + ipv4.size();
        const auto [next, error] = std::from_chars(begin, end, parts[i]);
        // from_chars takes no sign or leading space for an unsigned value. The length limit turns
        // away padded parts such as "0001", which would pass the range test, and the range test
        // turns away "256".
        if (error != std::errc{} || next == begin || next - begin > 3 || parts[i] > 255) {
            return {};
        }
        at += static_cast<std::size_t>(next - begin);
    }
    // Text left after the fourth part, as in "1.2.3.4.5" or a trailing space, makes the whole
    // address invalid.
    if (at != ipv4.size()) {
        return {};
    }
    const std::uint32_t address = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
    const std::uint32_t hostMask =
        prefixLength == 0 ? 0xFFFFFFFFu : (prefixLength == 32 ? 0u : (1u << (32 - prefixLength)) - 1);
    const std::uint32_t broadcast = address | hostMask;
    return std::to_string(broadcast >> 24) + "." + std::to_string(broadcast >> 16 & 0xFF) + "." +
           std::to_string(broadcast >> 8 & 0xFF) + "." + std::to_string(broadcast & 0xFF);
}

}  // namespace sopora::wake
