/*
 * Builds the question shown before quitting from one of two sets of translation keys, and turns
 * the dialog's result into a plain bool. Each button ends the dialog with its own value, which
 * showDesktopDialog hands back to the waiting coroutine.
 */
#include "presentation/widgets/dialogs/close_app_dialog.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"

#include <QLabel>

namespace sopora {

namespace {

// Holds translation keys, not texts; they are looked up when a dialog is built, so it appears in
// the language of that moment.
struct CloseTexts {
    const char* title;
    const char* part1;
    const char* bold;
    const char* part2;
};

constexpr CloseTexts kEmbedded{"exit.dialog_title", "exit.dialog_message_part1", "exit.dialog_message_bold",
                               "exit.dialog_message_part2"};
constexpr CloseTexts kStandalone{"exit.standalone_dialog_title", "exit.standalone_dialog_message_part1",
                                 "exit.standalone_dialog_message_bold", "exit.standalone_dialog_message_part2"};

}  // namespace

DesktopDialog* buildCloseAppDialog(bool standalone) {
    const CloseTexts& texts = standalone ? kStandalone : kEmbedded;
    // The parts are joined as they are: the translations carry their own spaces.
    auto* message =
        new QLabel(trKey(texts.part1).toHtmlEscaped() + QStringLiteral("<b>") + trKey(texts.bold).toHtmlEscaped() +
                   QStringLiteral("</b>") + trKey(texts.part2).toHtmlEscaped());
    message->setObjectName(QStringLiteral("dialogMessage"));
    // Rich text is needed for the bold middle part. The translated parts are escaped, so a "<" or
    // "&" in them shows as written.
    message->setTextFormat(Qt::RichText);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));

    // Keeping the application open is the primary button, which gets the focus when the dialog
    // appears; closing takes a move to the other one.
    auto* dialog = new DesktopDialog(
        standalone ? keystal::MaterialIcons::info : keystal::MaterialIcons::warning, trKey(texts.title), message,
        trKey("exit.keep_opened"), [](DesktopDialog& d) { d.done(false); }, trKey("exit.close_anyway"),
        [](DesktopDialog& d) { d.done(true); });
    dialog->setObjectName(QStringLiteral("closeAppDialog"));
    return dialog;
}

QCoro::Task<bool> showCloseAppDialog(QWidget* parent, bool standalone) {
    // The parent must not be null, since its window is looked up to hold the dialog. A dialog
    // destroyed without an answer gives an empty QVariant, which fails the type test and so counts
    // as false.
    const QVariant result = co_await showDesktopDialog(parent, buildCloseAppDialog(standalone), false);
    // Anything but an explicit "close anyway" keeps the application running.
    co_return result.typeId() == QMetaType::Bool&& result.toBool();
}

}  // namespace sopora
