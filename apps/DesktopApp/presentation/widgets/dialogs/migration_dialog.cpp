/*
 * Builds a centred, wrapped message on the shared dialog frame with a single acknowledge button,
 * and shows it over the parent's window until that button, Escape or a click beside it ends it.
 */
#include "presentation/widgets/dialogs/migration_dialog.hpp"

#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"

#include <QLabel>

namespace sopora {

DesktopDialog* buildMigrationDialog() {
    auto* message = new QLabel(trKey("migration.dialog_message"));
    message->setObjectName(QStringLiteral("dialogMessage"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));

    auto* dialog = new DesktopDialog(keystal::MaterialIcons::info, trKey("migration.dialog_title"), message,
                                     trKey("migration.acknowledge"), [](DesktopDialog& d) { d.done(); });
    dialog->setObjectName(QStringLiteral("migrationDialog"));
    return dialog;
}

QCoro::Task<void> showMigrationDialog(QWidget* parent) {
    // Button and barrier alike end it without a value, so the awaited result tells nothing and is
    // dropped.
    co_await showDesktopDialog(parent, buildMigrationDialog(), true);
}

}  // namespace sopora
