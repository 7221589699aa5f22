/*
 * Paints the power sign and animates it with two independent drivers: a one-off transition between
 * the looks of two statuses, and an endless pulse while the server runs. setStatus() records a
 * start and a target for colour, glow and icon opacity, and paintEvent() blends them by the
 * transition's progress. When no transition is running the progress counts as 1, so the target is
 * painted. Show, hide and window-state events decide whether the pulse may run.
 */
#include "presentation/widgets/sections/power_status_indicator.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"

#include <QEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>

namespace sopora {

namespace {

// Linear blend per channel, alpha included: t = 0 gives a, t = 1 gives b, and a channel going from
// 1.0 to 0.5 stands at 0.75 for t = 0.5. t has to stay within 0 to 1 to keep the channels in the
// range fromRgbF() accepts.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

double opacityFor(ServerStatus status) {
    return status == ServerStatus::starting || status == ServerStatus::stopping ? 0.6 : 1.0;
}

}  // namespace

PowerStatusIndicator::PowerStatusIndicator(ServerStatus status, QWidget* parent)
    : QWidget(parent),
      _status(status),
      _pulseController(new QVariantAnimation(this)),
      _transition(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("powerStatusIndicator"));
    setFixedSize(kSize, kSize);

    // The standard ease-out: a cubic Bézier through (0.0, 0.0) and (0.58, 1.0).
    _pulseAnimation = QEasingCurve(QEasingCurve::BezierSpline);
    _pulseAnimation.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));

    // Each cycle restarts at 0; it never runs backwards.
    _pulseController->setStartValue(0.0);
    _pulseController->setEndValue(1.0);
    _pulseController->setDuration(kPulseMs);
    // -1 repeats until stopped.
    _pulseController->setLoopCount(-1);
    connect(_pulseController, &QVariantAnimation::valueChanged, this, [this] { update(); });

    _transition->setStartValue(0.0);
    _transition->setEndValue(1.0);
    _transition->setDuration(kTransitionMs);
    _transition->setEasingCurve(QEasingCurve::InOutQuad);
    connect(_transition, &QVariantAnimation::valueChanged, this, [this] { update(); });

    // Start and target are equal at first, so the first status appears without a transition.
    _fromColor = _toColor = _getColor(status);
    _fromGlow = _toGlow = hasGlow() ? 1.0 : 0.0;
    _fromOpacity = _toOpacity = opacityFor(status);
    // Starts no pulse yet, since _onScreen is still false; showEvent() does that.
    _updateAnimation();
}

QColor PowerStatusIndicator::_getColor(ServerStatus status) {
    switch (status) {
        case ServerStatus::starting:
        case ServerStatus::stopping:
            return QColor::fromRgba(0xFFFFA726);
        case ServerStatus::running:
            return QColor::fromRgba(0xFF4CAF50);
        case ServerStatus::stopped:
        case ServerStatus::error:
            break;
    }
    // Stopped and error share this colour, and a value outside the enum would end up here too.
    return QColor::fromRgba(0xFFE53935);
}

void PowerStatusIndicator::setStatus(ServerStatus status) {
    if (status == _status) {
        return;  // a running pulse goes on undisturbed
    }
    // Start the 300 ms transition from wherever the previous one had got to.
    const double t = _transition->state() == QAbstractAnimation::Running ? _transition->currentValue().toDouble() : 1.0;
    // Interrupted halfway from running to stopping, at t = 0.5, the glow has gone from 1 to 0.5
    // and the icon from 1.0 to 0.8; the next transition starts from those values. The targets must
    // still be the old ones here, so they are replaced only afterwards.
    _fromColor = mix(_fromColor, _toColor, t);
    _fromGlow = _fromGlow + (_toGlow - _fromGlow) * t;
    _fromOpacity = _fromOpacity + (_toOpacity - _fromOpacity) * t;
    // Must precede the glow target, because hasGlow() reads _status.
    _status = status;
    _toColor = _getColor(status);
    _toGlow = hasGlow() ? 1.0 : 0.0;
    _toOpacity = opacityFor(status);
    _transition->stop();
    // Out of sight the transition is skipped, and the next paint shows the target directly.
    if (_seen()) {
        _transition->start();
    }
    _updateAnimation();
}

// On screen and its window not minimised: a window shown minimised from the start (no tray to hide in) gets a
// show event and never the hide event that minimising a shown window brings.
bool PowerStatusIndicator::_seen() const {
    return _onScreen && !window()->isMinimized();
}

void PowerStatusIndicator::_updateAnimation() {
    if (_status == ServerStatus::running && _seen()) {
        // start() does nothing on a running animation, so stopping first is what makes the pulse
        // begin again at 0.
        _pulseController->stop();
        _pulseController->start();
    } else {
        _pulseController->stop();
        _pulseController->setCurrentTime(0);
    }
    update();
}

void PowerStatusIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _onScreen = true;
    // Installing again only moves the filter to the front, so every show may do it.
    window()->installEventFilter(this);
    _updateAnimation();
}

bool PowerStatusIndicator::eventFilter(QObject* watched, QEvent* event) {
    // Minimising is reported to the top-level window and not to its children, hence the filter on
    // the window.
    if (watched == window() && event->type() == QEvent::WindowStateChange) {
        _updateAnimation();
    }
    return QWidget::eventFilter(watched, event);
}

void PowerStatusIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _onScreen = false;
    _pulseController->stop();
    // A transition cut short here isn't resumed: the indicator comes back in its target look.
    _transition->stop();
}

bool PowerStatusIndicator::isPulsing() const {
    return _pulseController->state() == QAbstractAnimation::Running;
}

double PowerStatusIndicator::pulseControllerValue() const {
    // Reads 0 while stopped, whatever value the animation last held.
    return isPulsing() ? _pulseController->currentValue().toDouble() : 0.0;
}

double PowerStatusIndicator::pulseValue() const {
    return _pulseAnimation.valueForProgress(pulseControllerValue());
}

double PowerStatusIndicator::targetIconOpacity() const {
    return _toOpacity;
}

void PowerStatusIndicator::paintEvent(QPaintEvent* /*event*/) {
    const double t = _transition->state() == QAbstractAnimation::Running ? _transition->currentValue().toDouble() : 1.0;
    const QColor color = mix(_fromColor, _toColor, t);
    const double glow = _fromGlow + (_toGlow - _fromGlow) * t;
    const double iconOpacity = _fromOpacity + (_toOpacity - _fromOpacity) * t;
    const QPointF centre(kSize / 2.0, kSize / 2.0);
    const double radius = kDisc / 2.0;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    if (glow > 0.0) {
        // Blur 16, spread 2: the colour at 30 % fading out over 16 units beyond the spread disc.
        const double inner = radius + 2.0 - 8.0;
        // With a radius of 50 the colour holds its strength up to 44 and fades to nothing at 60,
        // which is half of kSize, so the glow ends exactly at the widget's edge.
        const double outer = radius + 2.0 + 8.0;
        QRadialGradient gradient(centre, outer);
        QColor strong = keystal::withOpacity(color, 0.3 * glow);
        gradient.setColorAt(0.0, strong);
        gradient.setColorAt(inner / outer, strong);
        gradient.setColorAt(1.0, keystal::withOpacity(color, 0.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, outer, outer);
    }

    if (isPulsing()) {
        const double v = pulseValue();
        // Grows from 100 to 120 while the opacity falls from 0.5 to 0. The radius is reduced by
        // half the 2-unit pen, so the ring's outer edge ends at 60 and isn't clipped.
        const double diameter = kDisc + 20.0 * v;
        QPen pen(keystal::withOpacity(color, (1.0 - v) * 0.5), 2.0);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, diameter / 2.0 - 1.0, diameter / 2.0 - 1.0);
    }

    // Drawn after the glow and the pulse so that the filled disc covers their inner part. The
    // 3-unit pen centred on 48.5 spans 47 to 50, inside the disc's radius.
    painter.setPen(QPen(color, 3.0));
    painter.setBrush(keystal::AppTheme::current().surface);
    painter.drawEllipse(centre, radius - 1.5, radius - 1.5);

    // Set only now, so that the dimming affects the icon and leaves the ring at full strength.
    painter.setOpacity(iconOpacity);
    painter.setPen(color);
    painter.setFont(keystal::MaterialIcons::font(44));
    painter.drawText(rect(), Qt::AlignCenter, keystal::MaterialIcons::text(keystal::MaterialIcons::powerSettingsNew));
}

}  // namespace sopora
