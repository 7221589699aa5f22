/*
 * Keeps a dialog on screen while the power gate has an action pending. Each change at the gate
 * runs the same handler, which reads the gate's state and then opens the dialog, updates its
 * seconds or ends it. The dialog's button cancels at the gate, and its finished signal clears both
 * stored pointers, which lets a later countdown open a new dialog.
 */
#include "presentation/widgets/dialogs/power_countdown_dialog.hpp"

#include "core/detached.hpp"
#include "keystal/services/key_translator.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"
#include "services/power_gate.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace sopora {

namespace {

QCoro::Task<void> showUntilDone(QWidget* host, DesktopDialog* dialog) {
    // Not dismissible, so the countdown stays in view until it is cancelled or over. The result is
    // dropped, as a cancel goes through the gate.
    co_await showDesktopDialog(host, dialog, false);
}

QString titleFor(protocol::PowerAction action) {
    switch (action) {
        case protocol::PowerAction::shutdown:
            return trKey("countdown.shutdown");
        case protocol::PowerAction::restart:
            return trKey("countdown.restart");
        case protocol::PowerAction::sleep:
            return trKey("countdown.sleep");
    }
    return {};
}

}  // namespace

PowerCountdown::PowerCountdown(PowerGate& gate, QWidget* host, std::function<void()> showWindow)
    : QObject(host), _gate(gate), _host(host), _showWindow(std::move(showWindow)) {
    connect(&_gate, &PowerGate::countdownChanged, this, &PowerCountdown::_onChanged);
    // A countdown may already be running when this object is made, so the state is read once
    // without waiting for a signal.
    _onChanged();
}

QString PowerCountdown::_remainingText() const {
    return keystal::withNamedArgs(trKey("countdown.remaining"),
                                  {{QStringLiteral("seconds"), QString::number(_gate.remainingSeconds())}});
}

void PowerCountdown::_onChanged() {
    const std::optional<protocol::PowerAction> pending = _gate.pendingAction();
    if (!pending) {
        // Ended here, by the clock, or cancelled elsewhere: the dialog goes.
        if (_dialog != nullptr) {
            _dialog->done();
        }
        return;
    }
    if (_dialog != nullptr) {
        if (_remaining != nullptr) {
            _remaining->setText(_remainingText());
        }
        return;
    }
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* remaining = new QLabel(_remainingText(), content);
    remaining->setObjectName(QStringLiteral("countdownRemaining"));
    remaining->setAlignment(Qt::AlignCenter);
    remaining->setFont(keystal::AppTheme::font(keystal::TextStyle::titleLarge, 700));
    layout->addWidget(remaining);
    auto* message = new QLabel(trKey("countdown.message"), content);
    message->setObjectName(QStringLiteral("dialogMessage"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));
    layout->addWidget(message);

    auto* dialog = new DesktopDialog(keystal::MaterialIcons::hourglassEmpty, titleFor(*pending), content,
                                     trKey("countdown.cancel"), [this](DesktopDialog& d) {
                                         // Ended before the gate is told: a change raised by
                                         // cancel() then meets a dialog that has already ended,
                                         // where another done() doesn't count.
                                         d.done();
                                         _gate.cancel();
                                     });
    dialog->setObjectName(QStringLiteral("powerCountdownDialog"));
    // Stored before the window is shown: a change arriving from then on updates this dialog
    // instead of building a second.
    _dialog = dialog;
    _remaining = remaining;
    // Ended is gone for this purpose, although the frame deletes it only later: the next countdown gets its own.
    connect(dialog, &DesktopDialog::finished, this, [this] {
        _dialog = nullptr;
        _remaining = nullptr;
    });
    // The dialog lives inside the window, so that has to be up. Calling an empty function would
    // throw.
    if (_showWindow) {
        _showWindow();
    }
    startDetached(showUntilDone(_host, dialog));
}

}  // namespace sopora
