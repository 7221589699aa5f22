/*
 * Turns a wake report and a checking flag into a state, an icon and a sentence, and asks for the
 * details view on a click. render derives state and text from the same two inputs, stores the
 * state, then lets _restyle colour the icon from it. A theme change runs _restyle alone, so the
 * last state is recoloured without a new report.
 */
#include "presentation/widgets/sections/wake_line.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

namespace sopora {

namespace {

char16_t iconFor(WakeLineState state) {
    switch (state) {
        case WakeLineState::ready:
            return keystal::MaterialIcons::checkCircleOutline;
        case WakeLineState::notReady:
            return keystal::MaterialIcons::errorOutline;
        case WakeLineState::sleepOnly:
            return keystal::MaterialIcons::warningAmber;
        case WakeLineState::checking:
            return keystal::MaterialIcons::hourglassEmpty;
        case WakeLineState::unknown:
            // Leaves the switch for the help icon below, which also covers a value outside the
            // listed states.
            break;
    }
    return keystal::MaterialIcons::helpOutline;
}

}  // namespace

WakeLine::WakeLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("wakeLine"));
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    // Right under the MAC row it speaks of, its icon in the column of the rows' icons.
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(10);
    _icon = new QLabel(this);
    _icon->setObjectName(QStringLiteral("wakeLineIcon"));
    _icon->setFont(keystal::MaterialIcons::font(18));
    _icon->setAlignment(Qt::AlignCenter);
    _icon->setFixedSize(22, 22);
    layout->addWidget(_icon, 0, Qt::AlignTop);
    _text = new QLabel(this);
    _text->setObjectName(QStringLiteral("wakeLineText"));
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setFont(keystal::AppTheme::font(keystal::TextStyle::bodySmall, 500));
    // Ignored drops the label's own width hint, so a long reason cannot widen the card: the
    // stretch of 1 gives the text what the icon and button leave, and it wraps there.
    _text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(_text, 1, Qt::AlignVCenter);
    _details = new QToolButton(this);
    _details->setObjectName(QStringLiteral("wakeDetailsButton"));
    _details->setProperty("sopRole", QStringLiteral("copy"));
    _details->setCursor(Qt::PointingHandCursor);
    _details->setFont(keystal::MaterialIcons::font(18));
    _details->setText(keystal::MaterialIcons::text(keystal::MaterialIcons::chevronRight));
    _details->setFixedSize(26, 26);
    connect(_details, &QToolButton::clicked, this, &WakeLine::detailsRequested);
    layout->addWidget(_details, 0, Qt::AlignTop);
    // The tint is baked into a style sheet string, so a new theme reaches the icon only when that
    // string is built again; this matters for checking and unknown, whose colour comes from the
    // theme.
    connect(&keystal::ThemeNotifier::instance(), &keystal::ThemeNotifier::changed, this, &WakeLine::_restyle);
    // Gives the line a text and icon before the first report; it needs the child widgets created
    // above.
    render(std::nullopt, false);
}

void WakeLine::render(const std::optional<wake::Report>& report, bool checking) {
    _state = wakeLineState(report, checking);
    _text->setText(wakeLineText(report, checking));
    _icon->setText(keystal::MaterialIcons::text(iconFor(_state)));
    _details->setToolTip(trKey("wake.line.details"));
    _restyle();
}

QString WakeLine::text() const {
    return _text->text();
}

QColor WakeLine::tint(WakeLineState state) {
    const keystal::ThemeData& theme = keystal::AppTheme::current();
    switch (state) {
        case WakeLineState::ready:
            return QColor::fromRgba(0xFF4CAF50);
        case WakeLineState::notReady:
            return QColor::fromRgba(0xFFE53935);
        case WakeLineState::sleepOnly:
            return QColor::fromRgba(0xFFFFA726);
        case WakeLineState::checking:
        case WakeLineState::unknown:
            break;
    }
    return theme.onSurfaceVariant;
}

void WakeLine::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release, and only inside the line, so dragging off before letting go cancels the
    // click. Clicks on the labels arrive here because a plain label passes them to its parent; the
    // button handles its own and emits through the connection above, so one click asks once.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit detailsRequested();
    }
    QWidget::mouseReleaseEvent(event);
}

void WakeLine::_restyle() {
    _icon->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: transparent; }").arg(keystal::cssColor(tint(_state))));
}

}  // namespace sopora
