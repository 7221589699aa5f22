#pragma once
// The line under the MAC address that says whether the phone can wake this PC with it: a tinted icon, the
// summary ("Wake from phone: not ready (magic packet off)") and a details button. A click anywhere on it asks
// for the details view. It draws what it is given and keeps no report of its own. Its small type keeps the card
// within the window: a ready line takes one line, a reason a second one.

#include "presentation/wake/wake_texts.hpp"
#include "sopora/wake/wake.hpp"

#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace sopora {

class WakeLine : public QWidget {
    Q_OBJECT

public:
    explicit WakeLine(QWidget* parent = nullptr);

    void render(const std::optional<wake::Report>& report, bool checking);

    WakeLineState state() const { return _state; }
    QString text() const;
    // The icon's tint for a state, in the current theme.
    static QColor tint(WakeLineState state);

signals:
    void detailsRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _restyle();

    WakeLineState _state = WakeLineState::unknown;
    QLabel* _icon;
    QLabel* _text;
    QToolButton* _details;
};

}  // namespace sopora
