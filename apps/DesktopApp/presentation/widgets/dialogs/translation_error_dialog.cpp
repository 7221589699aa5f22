/*
 * Builds the dialog for a translation file that failed to load and waits until it is closed. The
 * builder stacks a notice, a read-only report and a contact line in one column and hands that
 * column to a DesktopDialog whose single button ends it. The report text is collected once, while
 * the dialog is built, so it describes that moment and does not follow later changes. The
 * coroutine adds only the showing and the waiting.
 */
#include "presentation/widgets/dialogs/translation_error_dialog.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace sopora {

namespace {

// In pixels, like the font size below: 120 at 11 px leaves room for about ten lines at most before
// the box scrolls.
constexpr int kReportHeight = 120;
constexpr int kReportFontSize = 11;

}  // namespace

DesktopDialog* buildTranslationErrorDialog(const QString& error, const AppErrorInfo::AppLocaleReader& appLocale) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* notice = new QLabel(
        QStringLiteral("A translation file could not be loaded. The app will display untranslated text."), content);
    notice->setObjectName(QStringLiteral("dialogMessage"));
    notice->setProperty("sopRole", QStringLiteral("muted"));
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    notice->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));
    column->addWidget(notice);
    column->addSpacing(16);

    // A fixed box: a long report scrolls inside it instead of making the dialog grow.
    auto* report = new QPlainTextEdit(AppErrorInfo::collect(error, appLocale), content);
    report->setObjectName(QStringLiteral("errorReport"));
    report->setReadOnly(true);
    // Set after setReadOnly, which replaces the interaction flags itself: in the other order,
    // selection with the keyboard would be lost.
    report->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(kReportFontSize);
    report->setFont(mono);
    report->setFixedHeight(kReportHeight);
    column->addWidget(report);
    column->addSpacing(8);

    auto* contact = new QLabel(AppErrorInfo::supportContactLine(), content);
    contact->setObjectName(QStringLiteral("supportContact"));
    contact->setProperty("sopRole", QStringLiteral("muted"));
    contact->setAlignment(Qt::AlignCenter);
    contact->setWordWrap(true);
    contact->setTextInteractionFlags(Qt::TextSelectableByMouse);
    contact->setFont(keystal::AppTheme::font(keystal::TextStyle::bodySmall));
    column->addWidget(contact);

    auto* dialog = new DesktopDialog(keystal::MaterialIcons::translate, QStringLiteral("Translation Error"), content,
                                     QStringLiteral("OK"), [](DesktopDialog& d) { d.done(); });
    dialog->setObjectName(QStringLiteral("translationErrorDialog"));
    return dialog;
}

QCoro::Task<void> showTranslationErrorDialog(QWidget* parent, const QString& error,
                                             AppErrorInfo::AppLocaleReader appLocale) {
    // The dialog is built before the first suspension, so `error`, which is held by reference,
    // need not live until the dialog is closed.
    co_await showDesktopDialog(parent, buildTranslationErrorDialog(error, appLocale), true);
}

}  // namespace sopora
