/*
 * Turns the outcome of an update check into one of two awaited dialogs, with a version comparison
 * deciding between them.
 */
#include "presentation/widgets/header/update_result.hpp"

#include "presentation/widgets/common/open_link.hpp"
#include "presentation/widgets/dialogs/no_updates_dialog.hpp"
#include "presentation/widgets/dialogs/update_dialog.hpp"

namespace sopora {

QCoro::Task<void> showUpdateResult(QWidget* window, std::optional<UpdateInfo> info, QString runningVersion,
                                   keystal::LoggerService& logger) {
    // The has_value test has to come first, because the comparison dereferences info; a result of
    // 0 or less takes the else branch.
    if (info.has_value() && compareVersions(info->latestVersion, info->currentVersion) > 0) {
        co_await showUpdateDialog(window, *info, [&logger](const QUrl& url) {
            return openLink(url, logger, QStringLiteral("UpdateDialog"));
        });
    } else {
        co_await showNoUpdatesDialog(window, runningVersion);
    }
}

}  // namespace sopora
