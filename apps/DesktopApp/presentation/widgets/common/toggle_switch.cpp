/*
 * Paints a switch from the checked state that QAbstractButton keeps and toggles; no state is held
 * here.
 */
#include "presentation/widgets/common/toggle_switch.hpp"

#include "keystal/theme/app_theme.hpp"

#include <QPainter>

namespace sopora {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    // The colours are read at each paint, so a repaint is all a theme change needs.
    connect(&keystal::ThemeNotifier::instance(), &keystal::ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

QSize ToggleSwitch::sizeHint() const {
    return {40, 22};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    const keystal::ThemeData& theme = keystal::AppTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    painter.setPen(isChecked() ? Qt::NoPen : QPen(theme.outline, 1));
    painter.setBrush(isChecked() ? theme.primary : theme.surfaceContainer);
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 6;
    // At 40 by 22 the track spans 1 to 39 and is 20 high, which makes the knob 14 wide. It starts
    // at 4 when off and at 39 - 3 - 14 = 22 when on, three pixels from the end either way.
    const qreal x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? theme.onPrimary : theme.onSurfaceVariant);
    painter.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
}

}  // namespace sopora
