/*
 * Builds a window that can stand alone after a failed start. The constructor does all the work: it
 * sets the fixed size and light colours, fills one column with the message, the error report and
 * the contact line, and connects the button. Nothing is redrawn later; the one action left is
 * Quit, which goes through the given callback or, without one, straight to the application object.
 */
#include "presentation/error/fallback_app.hpp"

#include "core/desktop_config.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/error/app_error_info.hpp"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sopora {

FallbackApp::FallbackApp(const std::exception_ptr& error, std::function<void(int code)> exitApp, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("fallbackApp"));
    setWindowTitle(QString::fromLatin1(window::kTitle));
    setFixedSize(window::kWidth, window::kHeight);
    // Always the light look, whatever the settings say: they may not have loaded.
    const keystal::ThemeData& theme = keystal::AppTheme::lightTheme();
    // The background rule names this window's object, so child widgets do not inherit it. The
    // colour rule reaches every label, and a label's own style sheet below overrides it where it
    // sets a colour.
    setStyleSheet(QStringLiteral("QWidget#fallbackApp { background: %1; } QLabel { color: %2; }")
                      .arg(keystal::cssColor(theme.background), keystal::cssColor(theme.onSurface)));
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    // This stretch and the one at the end share the spare height equally, which keeps the content
    // vertically centred.
    column->addStretch(1);

    const auto centred = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        return label;
    };

    auto* icon = centred(keystal::MaterialIcons::text(keystal::MaterialIcons::errorOutline));
    icon->setFont(keystal::MaterialIcons::font(64));
    icon->setStyleSheet(QStringLiteral("color: #E53935;"));
    column->addWidget(icon);
    column->addSpacing(16);

    auto* title = centred(QStringLiteral("Sopora failed to start"));
    title->setObjectName(QStringLiteral("fallbackTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    column->addWidget(title);
    column->addSpacing(8);

    auto* subtitle = centred(QStringLiteral("An unexpected error occurred during startup."));
    subtitle->setStyleSheet(QStringLiteral("font-size: 14px;"));
    column->addWidget(subtitle);
    column->addSpacing(24);

    // Made without the helper above, because the lines of the report stay left-aligned.
    auto* report = new QLabel(AppErrorInfo::collect(error), this);
    report->setObjectName(QStringLiteral("errorReport"));
    report->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    report->setWordWrap(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    // The style sheet set next names no font, so the fixed-width font stays in force.
    report->setFont(mono);
    report->setStyleSheet(
        QStringLiteral("background: #FAFAFA; border: 1px solid #E0E0E0; border-radius: 8px; "
                       "padding: 12px;"));
    column->addWidget(report);
    column->addSpacing(16);

    auto* contact = centred(AppErrorInfo::supportContactLine());
    contact->setObjectName(QStringLiteral("supportContact"));
    contact->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Grey, yet readable on the background.
    contact->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;")
                               .arg(keystal::cssColor(keystal::legibleOn(QColor(Qt::gray), theme.background))));
    column->addWidget(contact);
    column->addSpacing(24);

    _quit = new QPushButton(QStringLiteral("Quit"), this);
    _quit->setObjectName(QStringLiteral("quitButton"));
    _quit->setCursor(Qt::PointingHandCursor);
    // The primary colour outlines it; its label is the same hue dark enough to read.
    _quit->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2; "
                                        "border-radius: 12px; padding: 10px 24px; }")
                             .arg(keystal::cssColor(keystal::legibleOn(theme.primary, theme.background)),
                                  keystal::cssColor(theme.primary)));
    // The alignment keeps the button at its natural width; without it the column would stretch it
    // from side to side.
    column->addWidget(_quit, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // The callback moves into the connection, so the constructor's parameter must not be used
    // after this. Calling an empty std::function would throw, hence the test.
    connect(_quit, &QPushButton::clicked, this, [exitApp = std::move(exitApp)] {
        if (exitApp) {
            exitApp(1);
        } else {
            QCoreApplication::exit(1);
        }
    });
}

}  // namespace sopora
