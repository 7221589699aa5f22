/*
 * Puts the given version into a translated line and shows it on the shared dialog frame with one
 * button, ending without a result however the user closes it.
 */
#include "presentation/widgets/dialogs/no_updates_dialog.hpp"

#include "keystal/services/key_translator.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"

#include <QLabel>

namespace sopora {

DesktopDialog* buildNoUpdatesDialog(const QString& version) {
    auto* line =
        new QLabel(keystal::withNamedArgs(trKey("update.currentVersion"), {{QStringLiteral("version"), version}}));
    line->setObjectName(QStringLiteral("dialogMessage"));
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));

    auto* dialog = new DesktopDialog(keystal::MaterialIcons::checkCircleOutline, trKey("update.noUpdates"), line,
                                     trKey("update.ok"), [](DesktopDialog& d) { d.done(); });
    dialog->setObjectName(QStringLiteral("noUpdatesDialog"));
    return dialog;
}

QCoro::Task<void> showNoUpdatesDialog(QWidget* parent, const QString& version) {
    // `version` is read while the dialog is built, before the coroutine first suspends. The label
    // keeps the finished text, so nothing refers to the caller's string while the dialog is open.
    co_await showDesktopDialog(parent, buildNoUpdatesDialog(version), true);
}

}  // namespace sopora
