/*
 * Stacks the power indicator, the status text, an optional error reason and an optional test-mode
 * badge in a column of fixed width. render() stores the status and passes it on to the indicator
 * and the texts; the stored status lets a language change rebuild the text without a new render().
 * The badge is independent of the status and is switched by setTestMode(). Its colours are written
 * into its own style sheet, so they have to be renewed when the theme changes.
 */
#include "presentation/widgets/sections/power_status_section.hpp"

#include "keystal/theme/app_theme.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/sections/power_status_indicator.hpp"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace sopora {

PowerStatusSection::PowerStatusSection(ServerStatus status, QWidget* parent)
    : QWidget(parent),
      _status(status),
      _indicator(new PowerStatusIndicator(status, this)),
      _text(new QLabel(this)),
      _reason(new QLabel(this)),
      _testMode(new QLabel(this)) {
    setObjectName(QStringLiteral("powerStatusSection"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 16, 8, 16);
    layout->setSpacing(12);
    // Together with the stretch at the end this centres the content vertically, whichever of the
    // optional labels are shown.
    layout->addStretch(1);
    layout->addWidget(_indicator, 0, Qt::AlignHCenter);
    _text->setObjectName(QStringLiteral("statusText"));
    _text->setFont(keystal::AppTheme::font(keystal::TextStyle::titleMedium, 500));
    _text->setAlignment(Qt::AlignCenter);
    _text->setWordWrap(true);
    layout->addWidget(_text);
    _reason->setObjectName(QStringLiteral("statusReason"));
    _reason->setProperty("sopRole", QStringLiteral("muted"));
    _reason->setFont(keystal::AppTheme::font(keystal::TextStyle::bodySmall));
    _reason->setAlignment(Qt::AlignCenter);
    _reason->setWordWrap(true);
    _reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _reason->hide();
    layout->addWidget(_reason);
    // A short pill that reads at a glance; the whole sentence is its tooltip.
    _testMode->setObjectName(QStringLiteral("testModeBadge"));
    _testMode->setFont(keystal::AppTheme::font(keystal::TextStyle::labelMedium, 600));
    _testMode->setAlignment(Qt::AlignCenter);
    _retranslateTestMode();
    _testMode->hide();
    layout->addWidget(_testMode, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // The indicator already has this status and ignores the repeat; the call is here to fill in
    // the text.
    render(status);
}

const char* PowerStatusSection::_getStatusText(ServerStatus status) {
    switch (status) {
        case ServerStatus::starting:
            return "status.starting";
        case ServerStatus::running:
            return "status.serverRunning";
        case ServerStatus::stopping:
            return "status.stopping";
        case ServerStatus::stopped:
        case ServerStatus::error:
            break;
    }
    // An error reads as stopped; the reason below it and nothing else in this column's texts tells
    // the two apart.
    return "status.serverStopped";
}

void PowerStatusSection::render(ServerStatus status, const std::optional<QString>& reason) {
    _status = status;
    _indicator->setStatus(status);
    _text->setText(trKey(_getStatusText(status)));
    // A reason passed with another status, or an empty one, is dropped, and the label is cleared
    // so that no old error text lingers.
    const bool showReason = status == ServerStatus::error && reason.has_value() && !reason->isEmpty();
    _reason->setText(showReason ? *reason : QString());
    _reason->setVisible(showReason);
}

void PowerStatusSection::setTestMode(bool on) {
    _styleTestMode();
    _testMode->setVisible(on);
}

void PowerStatusSection::_styleTestMode() {
    const keystal::ThemeData& theme = keystal::AppTheme::current();
    _testMode->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: 3px 12px; }")
            .arg(keystal::cssColor(theme.onPrimary), keystal::cssColor(theme.primary)));
}

bool PowerStatusSection::showsTestMode() const {
    // isHidden() reflects the badge's own switch, so the answer is right even before the window is
    // shown, when isVisible() would still be false.
    return !_testMode->isHidden();
}

void PowerStatusSection::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The reason stays as it is, because it arrives as finished text with no key to translate
        // again.
        _text->setText(trKey(_getStatusText(_status)));
        _retranslateTestMode();
    } else if (event->type() == QEvent::StyleChange) {
        // Styling the badge sends a style change to the badge and not to this widget, so this
        // doesn't call itself again.
        _styleTestMode();  // the window's theme changed
    }
    QWidget::changeEvent(event);
}

void PowerStatusSection::_retranslateTestMode() {
    _testMode->setText(trKey("status.test_mode_badge"));
    _testMode->setToolTip(trKey("status.test_mode"));
}

void PowerStatusSection::paintEvent(QPaintEvent* /*event*/) {
    // The thin divider along the right edge.
    QPainter painter(this);
    // One unit wide at the last column: x = 159 for the fixed width of 160.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), keystal::AppTheme::current().outlineVariant);
}

}  // namespace sopora
