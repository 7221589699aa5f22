#pragma once
// A popup on the window's top layer. The layer covers the whole window and is transparent: a click anywhere
// outside the popup only closes it and reaches nothing underneath, so at most one popup is open at a time.

#include <QPoint>
#include <QRect>
#include <QWidget>

namespace sopora {

// Where a popup `popupWidth` wide opens under `anchor` (both in window coordinates) in a window `windowWidth`
// wide: 4 units below the anchor, centred under it, then moved left to end 16 units from the right edge, then
// right to start 16 units from the left edge (which wins in a window too narrow for both).
QPoint popupPosition(const QRect& anchor, int popupWidth, int windowWidth);

class PopupLayer : public QWidget {
    Q_OBJECT

public:
    static constexpr int kGap = 4;
    static constexpr int kEdgeMargin = 16;

    // Puts `popup` (taken over) on top of `anchor`'s window, positioned once under `anchor`, and shows it.
    PopupLayer(QWidget* popup, QWidget* anchor);

    QWidget* popup() const { return _popup; }

    // Hides the layer with its popup and deletes both; closed() is emitted once.
    void dismiss();

signals:
    void closed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _popup;
    bool _dismissed = false;
};

}  // namespace sopora
