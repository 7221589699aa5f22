/*
 * Draws a three-quarter ring whose start angle a timer moves on, with the show and hide events
 * starting and stopping that timer.
 */
#include "presentation/widgets/common/busy_spinner.hpp"

#include "keystal/theme/app_theme.hpp"

#include <QPainter>

namespace sopora {

BusySpinner::BusySpinner(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    _tick.setInterval(50);
    connect(&_tick, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 50 ms each make one turn in 600 ms; the remainder brings
        // 330 back to 0.
        _angle = (_angle + 30) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(keystal::AppTheme::current().primary, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The inset keeps the two-pixel pen inside the widget, where it would otherwise be clipped.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt counts arcs in sixteenths of a degree.
    painter.drawArc(ring, -_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    _tick.start();
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event) {
    _tick.stop();
    QWidget::hideEvent(event);
}

}  // namespace sopora
