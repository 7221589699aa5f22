#pragma once
// What the window and the tray say about waking this PC from the phone, in the interface language: the one-line
// summary beside the MAC and in the tray's tooltip, the sentence for each check, and what each fix will change.
// The texts are the UI's own keys ("wake.check.magicEnabled.problem"), never the core's English sentences, so the
// eleven languages follow the check as it grows.

#include "sopora/wake/wake.hpp"

#include <QString>

#include <optional>

namespace sopora {

// What the summary line shows, and the tint and icon it shows it with.
enum class WakeLineState { ready, notReady, sleepOnly, unknown, checking };

WakeLineState wakeLineState(const std::optional<wake::Report>& report, bool checking);
// The state one verdict is drawn in: ready, not ready or unknown.
WakeLineState wakeVerdictState(wake::Verdict verdict);

// "Wake from phone: ready", "Wake from phone: not ready (magic packet off)", ... The first problem of the report,
// in a few words, follows "not ready".
QString wakeLineText(const std::optional<wake::Report>& report, bool checking);

// The translation key of a check's sentence, "wake.check.<check>.<result>". Every check has one for ok, problem
// and unknown; the firmware check, which no OS can read, has its note. A result without a sentence of its own
// reads as the check's "unknown" one (the firmware's note).
QByteArray wakeCheckKey(const wake::Check& check);
QString wakeCheckText(const wake::Check& check);

// "ready", "not ready", "unknown".
QString wakeVerdictText(wake::Verdict verdict);

// The fix's line in the details view (what it will change, or, once `applied` in this run, what it changed), its
// button's label, the confirmation's title and exactly what it will
// change on this adapter and OS.
QString wakeFixDescription(wake::FixId fix, bool applied);
QString wakeFixButtonLabel(wake::FixId fix);
QString wakeFixConfirmationTitle(wake::FixId fix);
QString wakeFixConfirmation(wake::FixId fix, const wake::Facts& facts);

}  // namespace sopora
