/*
 * Plays back wake reports handed in from outside and keeps a record of what the views ask for.
 * publish stores the report and the checking flag and emits the signals, and check goes through it
 * again with the stored report. Fixes and undos only change the public lists: no new report
 * follows, so the caller publishes one if the view should show a changed machine. The report
 * builders at the end supply matching facts, checks and fixes.
 */
#include "scripted_wake_check.hpp"

#include <algorithm>

namespace sopora::testing {

namespace {

using wake::CheckId;
using wake::CheckResult;

// The one parameter sets both magicEnabled and persistent, so the facts agree with the checks of
// the two Linux reports: with false, the magic packet and persistence checks are both problems.
wake::Facts linuxFacts(bool magicEnabled) {
    wake::Facts facts;
    facts.system = wake::System::gnuLinux;
    facts.adapterFound = true;
    facts.interfaceName = "enp3s0";
    facts.mac = "3C:52:82:5A:1F:07";
    facts.ipv4 = "192.168.1.42";
    facts.broadcast = "192.168.1.255";
    facts.medium = wake::Medium::wired;
    facts.magicSupported = true;
    facts.magicEnabled = magicEnabled;
    facts.deviceWakeEnabled = true;
    facts.persistent = magicEnabled;
    facts.persistenceSource = "NetworkManager";
    facts.managedByNetworkManager = true;
    facts.memSleep = "deep";
    return facts;
}

}  // namespace

ScriptedWakeCheck::ScriptedWakeCheck(keystal::LoggerService& logger)
    : WakeNetworkStandIns(logger), WakeCheckService(logger, network) {}

// The report is stored before any signal goes out, so a slot that calls report() sees the new one.
// An empty report replaces the stored one without a reportChanged: publish(std::nullopt, true) on
// an idle check emits just checkingChanged(true).
void ScriptedWakeCheck::publish(const std::optional<wake::Report>& report, bool checking) {
    _scriptedReport = report;
    if (checking != _scriptedChecking) {
        _scriptedChecking = checking;
        emit checkingChanged(checking);
    }
    if (report.has_value()) {
        emit reportChanged(*report);
    }
}

QCoro::Task<void> ScriptedWakeCheck::init() {
    co_return;
}

QCoro::Task<wake::Report> ScriptedWakeCheck::check() {
    ++checks;
    // Passes the stored report back in, so its value stays the same; false also ends a check that
    // was published as running. With no report stored, no reportChanged follows and the caller
    // gets a default Report.
    publish(_scriptedReport, false);
    co_return _scriptedReport.value_or(wake::Report{});
}

// The call is recorded even when fixSucceeds is false. Asking twice for the same fix gives two
// entries in fixCalls but one in applied.
QCoro::Task<bool> ScriptedWakeCheck::applyFix(wake::FixId fix) {
    fixCalls.push_back(fix);
    if (fixSucceeds && std::find(applied.begin(), applied.end(), fix) == applied.end()) {
        applied.push_back(fix);
    }
    co_return fixSucceeds;
}

// Reports success whatever fixSucceeds says, and also for a fix that was not applied.
QCoro::Task<bool> ScriptedWakeCheck::undoFix(wake::FixId fix) {
    undoCalls.push_back(fix);
    std::erase(applied, fix);
    co_return true;
}

wake::Report readyLinuxReport() {
    return {.fromSleep = wake::Verdict::ready,
            .fromShutdown = wake::Verdict::ready,
            .checks = {{CheckId::adapter, CheckResult::ok},
                       {CheckId::medium, CheckResult::ok},
                       {CheckId::magicSupport, CheckResult::ok},
                       {CheckId::magicEnabled, CheckResult::ok},
                       {CheckId::deviceWake, CheckResult::ok},
                       {CheckId::persistence, CheckResult::ok},
                       {CheckId::sleepMode, CheckResult::ok},
                       {CheckId::firmware, CheckResult::note}},
            .fixes = {},
            .facts = linuxFacts(true)};
}

// Two checks are problems, but the single fix is offered for them.
wake::Report magicOffLinuxReport() {
    return {.fromSleep = wake::Verdict::notReady,
            .fromShutdown = wake::Verdict::notReady,
            .checks = {{CheckId::adapter, CheckResult::ok},
                       {CheckId::medium, CheckResult::ok},
                       {CheckId::magicSupport, CheckResult::ok},
                       {CheckId::magicEnabled, CheckResult::problem},
                       {CheckId::deviceWake, CheckResult::ok},
                       {CheckId::persistence, CheckResult::problem},
                       {CheckId::sleepMode, CheckResult::ok},
                       {CheckId::firmware, CheckResult::note}},
            .fixes = {wake::FixId::enableMagicPacket},
            .facts = linuxFacts(false)};
}

// The fast startup check stands where the Linux reports have persistence, and it is the one
// problem behind the differing verdicts.
wake::Report fastStartupWindowsReport() {
    wake::Facts facts;
    facts.system = wake::System::windows;
    facts.adapterFound = true;
    facts.interfaceName = "Ethernet";
    facts.deviceDescription = "Intel(R) Ethernet Connection I219-V";
    facts.mac = "3C:52:82:5A:1F:07";
    facts.ipv4 = "192.168.1.42";
    facts.broadcast = "192.168.1.255";
    facts.medium = wake::Medium::wired;
    facts.magicSupported = true;
    facts.magicEnabled = true;
    facts.magicOnly = true;
    facts.deviceWakeEnabled = true;
    facts.fastStartup = true;
    facts.hibernation = true;
    facts.modernStandby = false;
    return {.fromSleep = wake::Verdict::ready,
            .fromShutdown = wake::Verdict::notReady,
            .checks = {{CheckId::adapter, CheckResult::ok},
                       {CheckId::medium, CheckResult::ok},
                       {CheckId::magicSupport, CheckResult::ok},
                       {CheckId::magicEnabled, CheckResult::ok},
                       {CheckId::deviceWake, CheckResult::ok},
                       {CheckId::fastStartup, CheckResult::problem},
                       {CheckId::sleepMode, CheckResult::ok},
                       {CheckId::firmware, CheckResult::note}},
            .fixes = {wake::FixId::disableFastStartup},
            .facts = facts};
}

}  // namespace sopora::testing
