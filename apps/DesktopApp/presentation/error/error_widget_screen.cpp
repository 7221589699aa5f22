/*
 * Builds the placeholder for a failed part, and the guard that decides when one is needed.
 * buildGuarded() runs a builder and, if it throws, reports the exception and then makes an
 * ErrorWidgetScreen from the same exception. The constructor takes its colours from the theme
 * current at that moment and stacks icon, title, report and contact line in one column inside a
 * scroll area.
 */
#include "presentation/error/error_widget_screen.hpp"

#include "core/error/error_handler.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/error/app_error_info.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace sopora {

namespace {

// The given style must end with a semicolon, because more declarations are appended to it.
QLabel* styledLabel(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style + QStringLiteral(" background: transparent; text-decoration: none;"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

ErrorWidgetScreen::ErrorWidgetScreen(const std::exception_ptr& error, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("errorWidgetScreen"));
    // Near-black texts read on the light page only; on the dark one the same weights of white do.
    const keystal::ThemeData& theme = keystal::AppTheme::current();
    const QString strong =
        theme.dark ? QStringLiteral("rgba(255, 255, 255, 222)") : QStringLiteral("rgba(0, 0, 0, 222)");
    const QString soft = theme.dark ? QStringLiteral("rgba(255, 255, 255, 153)") : QStringLiteral("rgba(0, 0, 0, 138)");
    const QString grey = keystal::cssColor(keystal::legibleOn(QColor(Qt::gray), theme.background));
    // Where the part had little room, the placeholder scrolls rather than spilling over its neighbours.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    // The body takes the viewport's width, so the wrapping labels break their lines to fit and no
    // horizontal bar is needed.
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    outer->addWidget(scroller);
    auto* body = new QWidget(scroller);
    scroller->setWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto* icon = styledLabel(keystal::MaterialIcons::text(keystal::MaterialIcons::warningAmber),
                             QStringLiteral("color: #FF9800;"), body);
    // The style of this label sets only a colour; a font named there would override the icon font.
    icon->setFont(keystal::MaterialIcons::font(48));
    column->addWidget(icon);
    column->addSpacing(12);

    auto* title = styledLabel(QStringLiteral("Something went wrong"),
                              QStringLiteral("color: %1; font-size: 16px; font-weight: bold;").arg(strong), body);
    title->setObjectName(QStringLiteral("errorTitle"));
    column->addWidget(title);
    column->addSpacing(8);

    auto* report = styledLabel(AppErrorInfo::collect(error), QStringLiteral("color: %1;").arg(soft), body);
    report->setObjectName(QStringLiteral("errorReport"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(10);
    report->setFont(mono);
    report->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(report);
    column->addSpacing(8);

    auto* contact =
        styledLabel(AppErrorInfo::supportContactLine(), QStringLiteral("color: %1; font-size: 11px;").arg(grey), body);
    contact->setObjectName(QStringLiteral("supportContact"));
    column->addWidget(contact);
}

QWidget* buildGuarded(const std::function<QWidget*()>& build, QWidget* parent) {
    std::exception_ptr failure;
    try {
        QWidget* widget = build();
        // The builder must return a widget, not null. One already created with this parent stays
        // as it is; one created without a parent is adopted here.
        widget->setParent(parent);
        return widget;
    } catch (...) {
        // Keeps the exception alive beyond the catch block, since both the error handler and the
        // placeholder need it.
        failure = std::current_exception();
    }
    ErrorHandler::instance().handleError(failure);
    return new ErrorWidgetScreen(failure, parent);
}

}  // namespace sopora
