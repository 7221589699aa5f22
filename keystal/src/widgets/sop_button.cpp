/*
 * Paints a rounded button in the current theme's colours, showing a translated label or, while
 * busy, a turning arc. The setters for label, enabled flag and busy store their value and call
 * _sync, which derives the widget's enabled state, text and animation from all three. Theme
 * changes, language changes and animation ticks each request a repaint.
 */
#include "keystal/widgets/sop_button.hpp"

#include "keystal/theme/app_theme.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace keystal {

SopButton::SopButton(QString labelKey, QWidget* parent) : QAbstractButton(parent), _labelKey(std::move(labelKey)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _spin = new QVariantAnimation(this);
    _spin->setStartValue(0.0);
    _spin->setEndValue(360.0);
    _spin->setDuration(1000);
    _spin->setLoopCount(-1);
    connect(_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // The notifier outlives the button. Passing this as context makes Qt drop the connection when
    // the button is destroyed, so the lambda cannot run on a dead object.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] { update(); });
    _sync();
}

void SopButton::setLabelKey(const QString& labelKey) {
    _labelKey = labelKey;
    _sync();
}

void SopButton::setEnabledFlag(bool enabled) {
    _enabledFlag = enabled;
    _sync();
}

void SopButton::setBusy(bool busy) {
    _busy = busy;
    _sync();
}

void SopButton::setCornerRadius(int radius) {
    _cornerRadius = radius;
    update();
}

void SopButton::_sync() {
    // The caller's flag is kept apart from busy, so a button disabled before or during the busy
    // time stays disabled when it ends.
    setEnabled(_enabledFlag && !_busy);
    // Looks up the stored key each time, so the text can follow a language change. Without a
    // translation, translate returns the key itself.
    setText(QCoreApplication::translate("keystal", _labelKey.toUtf8().constData()));
    if (_busy && _spin->state() != QAbstractAnimation::Running) {
        _spin->start();
    } else if (!_busy) {
        _spin->stop();
    }
    update();
}

QSize SopButton::sizeHint() const {
    // 14 units of padding above and below the large title line, 20 at the sides.
    const QFontMetrics metrics(AppTheme::font(TextStyle::titleLarge));
    return {metrics.horizontalAdvance(text()) + 40, metrics.height() + 28};
}

// Goes by the flag and not isEnabled(), so a busy button takes no clicks but keeps its full
// colour.
QColor SopButton::fillColor() const {
    const QColor primary = AppTheme::current().primary;
    return _enabledFlag ? primary : withOpacity(primary, 0.5);
}

QColor SopButton::labelColor() const {
    const QColor onPrimary = AppTheme::current().onPrimary;
    return _enabledFlag ? onPrimary : withOpacity(onPrimary, 0.7);
}

void SopButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves 2 units free at the bottom for the shadow: at height 48 the body spans 0 to 46 and
    // the shadow, moved down by 2, spans 2 to 48.
    const QRectF body = QRectF(rect()).adjusted(1, 0, -1, -2);
    if (_enabledFlag) {
        // Elevation 2: a soft shadow under the button.
        QPainterPath shadow;
        shadow.addRoundedRect(body.translated(0, 2), _cornerRadius, _cornerRadius);
        painter.fillPath(shadow, QColor(0, 0, 0, 40));
    }
    QPainterPath path;
    path.addRoundedRect(body, _cornerRadius, _cornerRadius);
    QColor fill = fillColor();
    if (isDown()) {
        fill = fill.darker(110);
    } else if (underMouse() && isEnabled()) {
        fill = fill.lighter(105);
    }
    painter.fillPath(path, fill);

    if (_busy) {
        const QRectF spinner(body.center().x() - 12, body.center().y() - 12, 24, 24);
        QPen pen(labelColor(), 2.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // drawArc counts in sixteenths of a degree, counter-clockwise, so the minus sign makes the
        // arc turn clockwise: 90 degrees becomes -1440. The arc covers 270 degrees.
        const int start = static_cast<int>(-_spin->currentValue().toDouble() * 16);
        // The inset is half the pen width of 2.5, which keeps the whole stroke inside the 24-unit
        // square.
        painter.drawArc(spinner.adjusted(1.25, 1.25, -1.25, -1.25), start, 270 * 16);
        return;
    }
    painter.setPen(labelColor());
    painter.setFont(AppTheme::font(TextStyle::titleLarge));
    painter.drawText(body, Qt::AlignCenter, text());
}

void SopButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        _sync();
    }
    QAbstractButton::changeEvent(event);
}

}  // namespace keystal
