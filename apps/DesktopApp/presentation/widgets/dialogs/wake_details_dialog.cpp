/*
 * Draws the wake report as a view and carries out the fixes it offers. WakeDetailsView::render()
 * is the one place that draws: the service's signals, a theme or language change and the view's
 * own steps all lead to it, and it rebuilds everything from the service's current report. Buttons
 * start fix() or undo() as detached coroutines, which set `_changing` and `_lastChangeDone` and
 * render again, so these two must be up to date before each render. A fix passes through a second
 * dialog first, and only its bool answer true lets the change go on.
 */
#include "presentation/widgets/dialogs/wake_details_dialog.hpp"

#include "core/detached.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/wake/wake_texts.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"
#include "presentation/widgets/sections/wake_line.hpp"
#include "services/wake_check_service.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace sopora {

namespace {

using keystal::MaterialIcons;

constexpr int kIconSize = 18;

// The cases return and `unknown` falls out of the switch, so an unlisted value also gets the
// unknown tint. The colours are those of the theme at the time of the call, so they must be asked
// for again when it changes.
QColor checkTint(wake::CheckResult result) {
    switch (result) {
        case wake::CheckResult::ok:
            return WakeLine::tint(WakeLineState::ready);
        case wake::CheckResult::problem:
            return WakeLine::tint(WakeLineState::notReady);
        case wake::CheckResult::note:
            return keystal::AppTheme::current().primary;
        case wake::CheckResult::unknown:
            break;
    }
    return WakeLine::tint(WakeLineState::unknown);
}

// Goes with checkTint: a new result needs a case in both, or it is drawn as unknown.
char16_t checkIcon(wake::CheckResult result) {
    switch (result) {
        case wake::CheckResult::ok:
            return MaterialIcons::checkCircleOutline;
        case wake::CheckResult::problem:
            return MaterialIcons::errorOutline;
        case wake::CheckResult::note:
            return MaterialIcons::info;
        case wake::CheckResult::unknown:
            break;
    }
    return MaterialIcons::helpOutline;
}

QLabel* textLabel(const QString& text, QWidget* parent, keystal::TextStyle style = keystal::TextStyle::bodyMedium,
                  int weight = -1) {
    auto* label = new QLabel(text, parent);
    // Names reported by the system are shown as they are; by default QLabel would take text that
    // looks like markup for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(weight < 0 ? keystal::AppTheme::font(style) : keystal::AppTheme::font(style, weight));
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    QLabel* label = textLabel(text, parent, keystal::TextStyle::bodySmall, 600);
    label->setProperty("sopRole", QStringLiteral("muted"));
    return label;
}

QLabel* iconLabel(char16_t icon, const QColor& tint, QWidget* parent) {
    auto* label = new QLabel(MaterialIcons::text(icon), parent);
    label->setFont(MaterialIcons::font(kIconSize));
    // The 18 px glyph sits in a fixed 22 px box, so the texts of all rows begin at the same place
    // whatever the glyph's width.
    label->setFixedSize(kIconSize + 4, kIconSize + 4);
    label->setAlignment(Qt::AlignCenter);
    // The colour is written into the style sheet as text and cannot follow the theme; this is one
    // reason why a theme change rebuilds the view.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(keystal::cssColor(tint)));
    return label;
}

// "enp3s0 · 3C:52:82:5A:1F:07 · wired"; Windows adds the device's own name.
QString adapterText(const wake::Facts& facts) {
    if (!facts.adapterFound) {
        return trKey("wake.details.no_adapter");
    }
    QStringList parts;
    QString name = QString::fromStdString(facts.interfaceName);
    if (!facts.deviceDescription.empty()) {
        name += QStringLiteral(" (") + QString::fromStdString(facts.deviceDescription) + QLatin1Char(')');
    }
    parts << name;
    // Unknown parts are left out before joining, so no separator is left over: without a MAC and
    // with an unknown medium the line is just "enp3s0".
    if (!facts.mac.empty()) {
        parts << QString::fromStdString(facts.mac);
    }
    switch (facts.medium) {
        case wake::Medium::wired:
            parts << trKey("wake.details.wired");
            break;
        case wake::Medium::wireless:
            parts << trKey("wake.details.wireless");
            break;
        case wake::Medium::unknown:
            break;
    }
    return parts.join(QStringLiteral(" · "));
}

// The service outlives the dialog; the view that asked may be gone before it answers.
QCoro::Task<void> runCheck(WakeCheckService& wake) {
    co_await wake.check();
}

}  // namespace

WakeDetailsView::WakeDetailsView(WakeCheckService& wake, QWidget* parent) : QWidget(parent), _wake(wake) {
    setObjectName(QStringLiteral("wakeDetailsView"));
    _layout = new QVBoxLayout(this);
    // Room on the right for the scroll bar of a window too low for the whole view.
    _layout->setContentsMargins(0, 0, 12, 0);
    _layout->setSpacing(6);
    // The view is the receiver of all three connections, so they end with it while the service and
    // the notifier live on. `_layout` has to exist by now, since render() empties and refills it.
    connect(&_wake, &WakeCheckService::reportChanged, this, &WakeDetailsView::render);
    connect(&_wake, &WakeCheckService::checkingChanged, this, &WakeDetailsView::render);
    connect(&keystal::ThemeNotifier::instance(), &keystal::ThemeNotifier::changed, this, &WakeDetailsView::render);
    render();
}

void WakeDetailsView::_addRow(QVBoxLayout* layout, char16_t icon, const QColor& tint, const QString& text,
                              const QString& objectName) {
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    // Kept at the top, so that the icon stays beside the first line when the text wraps. Icon and
    // label are children of the view, not of the row's layout.
    row->addWidget(iconLabel(icon, tint, this), 0, Qt::AlignTop);
    QLabel* label = textLabel(text, this);
    label->setObjectName(objectName);
    row->addWidget(label, 1);
    layout->addLayout(row);
}

void WakeDetailsView::render() {
    // Rebuilt whole; the old widgets go later, as a click on one of them may be what led here.
    while (QLayoutItem* item = _layout->takeAt(0)) {
        // Most rows are nested layouts whose widgets belong to the view. Deleting only the layout
        // would leave those widgets behind, so they are taken out one by one. One level is enough,
        // as no row holds a further layout.
        if (QLayout* inner = item->layout()) {
            while (QLayoutItem* child = inner->takeAt(0)) {
                if (QWidget* widget = child->widget()) {
                    // Hidden at once, since deleteLater waits for the event loop and the old row
                    // would until then be seen among the new ones.
                    widget->hide();
                    widget->deleteLater();
                }
                delete child;
            }
        }
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // For a nested row the item is the layout itself, so this deletes the emptied layout too.
        delete item;
    }

    const std::optional<wake::Report>& report = _wake.report();
    // A default report stands in until there is a real one, so the code below needs no further
    // test. Only the adapter line asks `report` itself, because "no adapter" would be a finding
    // that nobody has made yet.
    const wake::Report shown = report.value_or(wake::Report{});

    _layout->addWidget(heading(trKey("wake.details.adapter"), this));
    QLabel* adapter = textLabel(report.has_value() ? adapterText(shown.facts) : trKey("wake.verdict.unknown"), this,
                                keystal::TextStyle::bodyMedium, 600);
    adapter->setObjectName(QStringLiteral("wakeAdapter"));
    adapter->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _layout->addWidget(adapter);
    _layout->addSpacing(6);

    const std::pair<const char*, wake::Verdict> verdicts[] = {{"wake.details.from_sleep", shown.fromSleep},
                                                              {"wake.details.from_shutdown", shown.fromShutdown}};
    for (const auto& [key, verdict] : verdicts) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        const WakeLineState state = wakeVerdictState(verdict);
        // Every verdict other than ready and notReady gets the question mark.
        row->addWidget(iconLabel(verdict == wake::Verdict::ready      ? MaterialIcons::checkCircleOutline
                                 : verdict == wake::Verdict::notReady ? MaterialIcons::errorOutline
                                                                      : MaterialIcons::helpOutline,
                                 WakeLine::tint(state), this));
        QLabel* name = textLabel(trKey(key), this);
        name->setProperty("sopRole", QStringLiteral("muted"));
        row->addWidget(name, 1);
        QLabel* value = textLabel(wakeVerdictText(verdict), this, keystal::TextStyle::bodyMedium, 600);
        // The translation key doubles as the object name: "wake.details.from_sleep" becomes
        // "wake_details_from_sleep". Renaming a key therefore renames the label.
        value->setObjectName(QString::fromLatin1(key).replace(QLatin1Char('.'), QLatin1Char('_')));
        value->setWordWrap(false);
        row->addWidget(value);
        _layout->addLayout(row);
    }
    _layout->addSpacing(6);

    // Said near the top, where it is in view without scrolling.
    QString status;
    if (_wake.isChecking()) {
        status = trKey("wake.details.checking");
    } else if (_lastChangeDone == false) {
        status = trKey("wake.details.change_failed");
    }
    if (!status.isEmpty()) {
        QLabel* line = textLabel(status, this, keystal::TextStyle::bodySmall);
        line->setObjectName(QStringLiteral("wakeStatus"));
        line->setProperty("sopRole", QStringLiteral("muted"));
        _layout->addWidget(line);
        _layout->addSpacing(6);
    }

    // The report's fixes, then those done in this run that it no longer offers (they can be undone).
    std::vector<std::pair<wake::FixId, bool>> changes;
    for (const wake::FixId fix : shown.fixes) {
        changes.emplace_back(fix, false);
    }
    for (const wake::FixId fix : _wake.appliedFixes()) {
        // A fix that was applied but is still offered stays a fix, not an undo. With A offered and
        // A and B applied, the list is A with "fix" and B with "undo".
        if (std::find(shown.fixes.begin(), shown.fixes.end(), fix) == shown.fixes.end()) {
            changes.emplace_back(fix, true);
        }
    }
    // What can be done comes before the checks that explain it, so it is in view without scrolling.
    if (!changes.empty()) {
        _layout->addWidget(heading(trKey("wake.details.fixes"), this));
    }
    // One change or check at a time: while either runs, the buttons of all rows are disabled, not
    // just the one clicked.
    const bool busy = _changing || _wake.isChecking();
    for (const auto& [fix, applied] : changes) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        QLabel* text = textLabel(wakeFixDescription(fix, applied), this);
        text->setObjectName(QStringLiteral("wakeFixText"));
        row->addWidget(text, 1);
        auto* button = new QPushButton(applied ? trKey("wake.fix.undo") : wakeFixButtonLabel(fix), this);
        button->setObjectName(applied ? QStringLiteral("wakeUndoButton") : QStringLiteral("wakeFixButton"));
        button->setProperty("fix", static_cast<int>(fix));
        button->setProperty("sopRole", QStringLiteral("dialogInline"));
        button->setCursor(Qt::PointingHandCursor);
        button->setEnabled(!busy);
        // `fix` here is the loop's value and hides the method of that name, hence `this->fix`.
        // Both values are captured by copy, as `changes` ends with this render.
        connect(button, &QPushButton::clicked, this,
                [this, fix, applied] { startDetached(applied ? undo(fix) : this->fix(fix)); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        _layout->addLayout(row);
    }
    if (!changes.empty()) {
        _layout->addSpacing(6);
    }

    _layout->addWidget(heading(trKey("wake.details.checks"), this));
    bool firmwareShown = false;
    for (const wake::Check& check : shown.checks) {
        // Stays true once set, wherever in the list the firmware check stands.
        firmwareShown = firmwareShown || check.id == wake::CheckId::firmware;
        _addRow(_layout, checkIcon(check.result), checkTint(check.result), wakeCheckText(check),
                QStringLiteral("wakeCheckText"));
    }
    // What no OS can read is said whether or not the report lists it.
    if (!firmwareShown) {
        // Made up as a note and drawn through the same helpers as a real check, so it differs from
        // one only in its object name.
        const wake::Check firmware{wake::CheckId::firmware, wake::CheckResult::note};
        _addRow(_layout, checkIcon(firmware.result), checkTint(firmware.result), wakeCheckText(firmware),
                QStringLiteral("wakeFirmwareNote"));
    }
}

void WakeDetailsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The texts were translated when the labels were made, so only a rebuild brings the new
    // language.
    if (event->type() == QEvent::LanguageChange) {
        render();
    }
}

void WakeDetailsView::checkAgain() {
    // Cleared before the check starts, as a render set off by the check would otherwise still read
    // the old failure.
    _lastChangeDone.reset();
    startDetached(runCheck(_wake));
}

// Asks first, then applies. Without a report there are no facts to word the confirmation with, so
// the call ends without a dialog.
QCoro::Task<void> WakeDetailsView::fix(wake::FixId fix) {
    if (_changing || !_wake.report().has_value()) {
        co_return;
    }
    // The view may be destroyed during either wait, while this coroutine's frame lives on. Keep
    // ensureAlive(self) directly after each co_await, before any member is touched.
    const QPointer self(this);
    const QVariant answer =
        co_await showDesktopDialog(this, buildWakeFixConfirmation(fix, _wake.report()->facts), true);
    ensureAlive(self);
    // Both tests are needed: a dialog closed without its buttons need not answer with a bool, and
    // toBool() alone would also accept other types, such as a non-zero number.
    if (answer.typeId() != QMetaType::Bool || !answer.toBool()) {
        co_return;
    }
    // Set before the render, which reads it to disable the buttons for as long as the service
    // works.
    _changing = true;
    render();
    WakeCheckService& wake = _wake;
    const bool done = co_await wake.applyFix(fix);
    ensureAlive(self);
    // Both members are set before the last render: it enables the buttons again and shows the
    // message if `done` is false.
    _changing = false;
    _lastChangeDone = done;
    render();
}

// Starts at once, with no confirmation and no need for a report; from there it takes the same
// steps as fix().
QCoro::Task<void> WakeDetailsView::undo(wake::FixId fix) {
    if (_changing) {
        co_return;
    }
    const QPointer self(this);
    _changing = true;
    render();
    WakeCheckService& wake = _wake;
    const bool done = co_await wake.undoFix(fix);
    ensureAlive(self);
    _changing = false;
    _lastChangeDone = done;
    render();
}

// The second button calls checkAgain() without done(), which is why the dialog stays open. The raw
// `view` pointer is usable there because the view is the content of that same dialog.
DesktopDialog* buildWakeDetailsDialog(WakeCheckService& wake) {
    auto* view = new WakeDetailsView(wake);
    auto* dialog = new DesktopDialog(
        MaterialIcons::settingsEthernet, trKey("wake.details.title"), view, trKey("wake.details.close"),
        [](DesktopDialog& d) { d.done(); }, trKey("wake.details.check_again"),
        [view](DesktopDialog&) { view->checkAgain(); });
    dialog->setObjectName(QStringLiteral("wakeDetailsDialog"));
    QPushButton* again = dialog->secondaryButton();
    // Set by hand once, since the signal only tells of later changes and a check may already be
    // running. The button is the connection's context, so the connection ends with it.
    again->setEnabled(!wake.isChecking());
    QObject::connect(&wake, &WakeCheckService::checkingChanged, again,
                     [again](bool checking) { again->setEnabled(!checking); });
    return dialog;
}

// Its buttons end it with a true or false that fix() reads as the answer, so both must go on
// passing a bool. The dialog changes nothing itself.
DesktopDialog* buildWakeFixConfirmation(wake::FixId fix, const wake::Facts& facts) {
    QLabel* message = textLabel(wakeFixConfirmation(fix, facts), nullptr);
    message->setObjectName(QStringLiteral("dialogMessage"));
    message->setAlignment(Qt::AlignCenter);
    auto* dialog = new DesktopDialog(
        fix == wake::FixId::disableFastStartup ? MaterialIcons::powerSettingsNew : MaterialIcons::settingsEthernet,
        wakeFixConfirmationTitle(fix), message, wakeFixButtonLabel(fix), [](DesktopDialog& d) { d.done(true); },
        trKey("wake.fix.cancel"), [](DesktopDialog& d) { d.done(false); });
    dialog->setObjectName(QStringLiteral("wakeFixConfirmation"));
    return dialog;
}

QCoro::Task<void> showWakeDetailsDialog(QWidget* parent, WakeCheckService& wake) {
    co_await showDesktopDialog(parent, buildWakeDetailsDialog(wake), true);
}

}  // namespace sopora
