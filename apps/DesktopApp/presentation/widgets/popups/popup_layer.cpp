#include "presentation/widgets/popups/popup_layer.hpp"

#include <QEvent>
#include <QMouseEvent>

#include <algorithm>

namespace sopora {

QPoint popupPosition(const QRect& anchor, int popupWidth, int windowWidth) {
    const int top = anchor.y() + anchor.height() + PopupLayer::kGap;
    int left = anchor.x() + anchor.width() / 2 - popupWidth / 2;
    left = std::min(left, windowWidth - PopupLayer::kEdgeMargin - popupWidth);
    left = std::max(left, PopupLayer::kEdgeMargin);
    return {left, top};
}

PopupLayer::PopupLayer(QWidget* popup, QWidget* anchor) : QWidget(anchor->window()), _popup(popup) {
    setObjectName(QStringLiteral("popupLayer"));
    QWidget* top = anchor->window();
    setGeometry(top->rect());
    top->installEventFilter(this);

    _popup->setParent(this);
    _popup->adjustSize();
    const QRect anchorRect(anchor->mapTo(top, QPoint(0, 0)), anchor->size());
    // Computed once: the popup stays where it opened even if the window changes size later.
    _popup->move(popupPosition(anchorRect, _popup->width(), top->width()));
    // A popup taller than the room under its anchor ends at the window's edge; one that scrolls its content
    // (the settings) keeps everything reachable.
    const int room = top->height() - _popup->y() - kEdgeMargin;
    if (_popup->height() > room && room > 0) {
        _popup->setFixedHeight(room);
    }
    show();
    raise();
    _popup->show();
}

void PopupLayer::dismiss() {
    if (_dismissed) {
        return;
    }
    _dismissed = true;
    hide();
    emit closed();
    deleteLater();
}

void PopupLayer::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // A click on a plain part of the popup (a label, the card) bubbles up to here; it must not close it.
    if (_popup->geometry().contains(event->position().toPoint())) {
        return;
    }
    dismiss();
}

bool PopupLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace sopora
