/*
 * Maps the wake report, its checks and its fixes to translation keys and looks them up with trKey.
 * The summary line goes through wakeLineState first, so its text and the state it is drawn in
 * follow the same decision. Check sentences have keys built from checkName and resultName, with a
 * second lookup when the first finds no sentence. Nothing is stored between calls, so the texts
 * follow whatever trKey gives at that moment.
 */
#include "presentation/wake/wake_texts.hpp"

#include "presentation/bloc_types.hpp"

namespace sopora {

namespace {

// These names are parts of translation keys, in "wake.check." and "wake.short." alike, so changing
// one means changing the keys in the translations. There is no default case, which lets a compiler
// warn about an id without a name; firmware leaves the switch and shares the final return.
const char* checkName(wake::CheckId id) {
    switch (id) {
        case wake::CheckId::adapter:
            return "adapter";
        case wake::CheckId::medium:
            return "medium";
        case wake::CheckId::magicSupport:
            return "magicSupport";
        case wake::CheckId::magicEnabled:
            return "magicEnabled";
        case wake::CheckId::deviceWake:
            return "deviceWake";
        case wake::CheckId::persistence:
            return "persistence";
        case wake::CheckId::fastStartup:
            return "fastStartup";
        case wake::CheckId::sleepMode:
            return "sleepMode";
        case wake::CheckId::firmware:
            break;
    }
    return "firmware";
}

const char* resultName(wake::CheckResult result) {
    switch (result) {
        case wake::CheckResult::ok:
            return "ok";
        case wake::CheckResult::problem:
            return "problem";
        case wake::CheckResult::unknown:
            return "unknown";
        case wake::CheckResult::note:
            break;
    }
    return "note";
}

// The adapter as the confirmation names it: the name the user sees in the system's own settings.
QString adapterName(const wake::Facts& facts) {
    // Either name can be empty. The interface name wins, then the device's description, and a
    // general phrase stands in when both are missing.
    if (!facts.interfaceName.empty()) {
        return QString::fromStdString(facts.interfaceName);
    }
    if (!facts.deviceDescription.empty()) {
        return QString::fromStdString(facts.deviceDescription);
    }
    return trKey("wake.details.this_adapter");
}

}  // namespace

WakeLineState wakeLineState(const std::optional<wake::Report>& report, bool checking) {
    // A running check wins over an older report, so the line says "checking" even while the last
    // result is still at hand.
    if (checking) {
        return WakeLineState::checking;
    }
    if (!report.has_value()) {
        return WakeLineState::unknown;
    }
    // Only this mix has a state of its own. The reverse, ready from shutdown but not from sleep,
    // goes to wake::overall like the rest.
    if (report->fromSleep == wake::Verdict::ready && report->fromShutdown == wake::Verdict::notReady) {
        return WakeLineState::sleepOnly;
    }
    return wakeVerdictState(wake::overall(*report));
}

WakeLineState wakeVerdictState(wake::Verdict verdict) {
    switch (verdict) {
        case wake::Verdict::ready:
            return WakeLineState::ready;
        case wake::Verdict::notReady:
            return WakeLineState::notReady;
        case wake::Verdict::unknown:
            break;
    }
    return WakeLineState::unknown;
}

QString wakeLineText(const std::optional<wake::Report>& report, bool checking) {
    switch (wakeLineState(report, checking)) {
        case WakeLineState::ready:
            return trKey("wake.line.ready");
        case WakeLineState::sleepOnly:
            return trKey("wake.line.sleep_only");
        case WakeLineState::checking:
            return trKey("wake.line.checking");
        case WakeLineState::unknown:
            return trKey("wake.line.unknown");
        case WakeLineState::notReady:
            break;
    }
    // Reaching this point means the state is notReady, which wakeLineState gives only when there
    // is a report, so it can be read without another test.
    for (const wake::Check& check : report->checks) {
        if (check.result == wake::CheckResult::problem) {
            // The first problem in the report's order is the one named, even if more follow. With
            // magicEnabled as that problem the key is "wake.short.magicEnabled", and its text
            // takes the place of {reason}.
            const QByteArray key = QByteArrayLiteral("wake.short.") + checkName(check.id);
            return trKey("wake.line.not_ready_because").replace(QStringLiteral("{reason}"), trKey(key.constData()));
        }
    }
    return trKey("wake.line.not_ready");
}

QByteArray wakeCheckKey(const wake::Check& check) {
    return QByteArrayLiteral("wake.check.") + checkName(check.id) + '.' + resultName(check.result);
}

QString wakeCheckText(const wake::Check& check) {
    const QByteArray key = wakeCheckKey(check);
    const QString text = trKey(key.constData());
    // A text equal to its own key counts as a missing translation. A firmware check with result ok
    // asks for "wake.check.firmware.ok"; if that has no sentence, the one shown is
    // "wake.check.firmware.note". For other checks the second key ends in "unknown".
    if (text != QLatin1String(key)) {
        return text;
    }
    const wake::CheckResult fallback =
        check.id == wake::CheckId::firmware ? wake::CheckResult::note : wake::CheckResult::unknown;
    return trKey(wakeCheckKey({check.id, fallback}).constData());
}

QString wakeVerdictText(wake::Verdict verdict) {
    switch (verdict) {
        case wake::Verdict::ready:
            return trKey("wake.verdict.ready");
        case wake::Verdict::notReady:
            return trKey("wake.verdict.not_ready");
        case wake::Verdict::unknown:
            break;
    }
    return trKey("wake.verdict.unknown");
}

QString wakeFixDescription(wake::FixId fix, bool applied) {
    // Every fix other than disableFastStartup gets the magic packet texts here and in the
    // functions below, so a new FixId needs its own branch in each of them.
    if (fix == wake::FixId::disableFastStartup) {
        return applied ? trKey("wake.fix.fast_startup_applied") : trKey("wake.fix.fast_startup_description");
    }
    return applied ? trKey("wake.fix.magic_applied") : trKey("wake.fix.magic_description");
}

QString wakeFixButtonLabel(wake::FixId fix) {
    return fix == wake::FixId::disableFastStartup ? trKey("wake.fix.switch_off") : trKey("wake.fix.fix");
}

QString wakeFixConfirmationTitle(wake::FixId fix) {
    return fix == wake::FixId::disableFastStartup ? trKey("wake.fix.fast_startup_title")
                                                  : trKey("wake.fix.magic_title");
}

QString wakeFixConfirmation(wake::FixId fix, const wake::Facts& facts) {
    if (fix == wake::FixId::disableFastStartup) {
        return trKey("wake.fix.fast_startup_confirm");
    }
    // The link wording is the default. Windows is tested first, and an unset
    // managedByNetworkManager counts as not managed, so that case keeps the link wording too.
    const char* key = "wake.fix.magic_confirm_link";
    if (facts.system == wake::System::windows) {
        key = "wake.fix.magic_confirm_windows";
    } else if (facts.managedByNetworkManager.value_or(false)) {
        key = "wake.fix.magic_confirm_network_manager";
    }
    // All three wordings pass through the same replacement; one without {adapter} comes out
    // unchanged.
    return trKey(key).replace(QStringLiteral("{adapter}"), adapterName(facts));
}

}  // namespace sopora
