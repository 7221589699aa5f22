#pragma once
// Why the phone can or cannot wake this PC, on the shared dialog frame: the adapter, the verdict from sleep and
// from shutdown, one row per check with its sentence, what the firmware hides from any OS, and a button for each
// fix the report offers. It follows the wake check while it is open and asks it to check again on request.
// Nothing changes without a click: a fix first says exactly what it will change, on a confirmation of its own,
// and only its confirm button hands it to the service; a fix done in this run offers its undo.

#include "sopora/wake/wake.hpp"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace sopora {

class DesktopDialog;
class WakeCheckService;

// The dialog's content, redrawn from the service whenever its report or its checking changes.
class WakeDetailsView : public QWidget {
    Q_OBJECT

public:
    explicit WakeDetailsView(WakeCheckService& wake, QWidget* parent = nullptr);

    void render();
    // Asks the service for a new check; a failed change's message goes with it.
    void checkAgain();
    // Shows what `fix` will change; applies it only when confirmed.
    QCoro::Task<void> fix(wake::FixId fix);
    QCoro::Task<void> undo(wake::FixId fix);

protected:
    // A language picked while it is open redraws it in that language.
    void changeEvent(QEvent* event) override;

private:
    void _addRow(QVBoxLayout* layout, char16_t icon, const QColor& tint, const QString& text,
                 const QString& objectName);

    WakeCheckService& _wake;
    QVBoxLayout* _layout;
    // The last fix or undo this view handed over and whether it went through; cleared by the next check.
    std::optional<bool> _lastChangeDone;
    bool _changing = false;
};

// "Close" ends it; "Check again" asks the service for a new check and keeps it open.
DesktopDialog* buildWakeDetailsDialog(WakeCheckService& wake);

// What `fix` will change on this adapter and OS; ends with true only on its confirm button.
DesktopDialog* buildWakeFixConfirmation(wake::FixId fix, const wake::Facts& facts);

QCoro::Task<void> showWakeDetailsDialog(QWidget* parent, WakeCheckService& wake);

}  // namespace sopora
