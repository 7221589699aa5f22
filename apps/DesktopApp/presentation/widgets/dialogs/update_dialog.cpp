#include "presentation/widgets/dialogs/update_dialog.hpp"

#include "core/desktop_config.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/theme/material_icons.hpp"
#include "platform/url_opener.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/dialogs/desktop_dialog.hpp"

#include <QLabel>

namespace sopora {

UrlOpener systemUrlOpener() {
    // Through the platform's opener, which tests replace, so that no test can start a real browser.
    return [](const QUrl& url) {
        platform::UrlOpener& opener = platform::UrlOpener::current();
        return opener.canOpen(url) && opener.open(url);
    };
}

DesktopDialog* buildUpdateDialog(const UpdateInfo& info, UrlOpener openUrl) {
    auto* versions = new QLabel(info.currentVersion + QStringLiteral(" → ") + info.latestVersion);
    versions->setObjectName(QStringLiteral("dialogMessage"));
    versions->setAlignment(Qt::AlignCenter);
    versions->setWordWrap(true);
    versions->setFont(keystal::AppTheme::font(keystal::TextStyle::bodyMedium));

    auto* dialog = new DesktopDialog(
        keystal::MaterialIcons::systemUpdate, trKey("update.title"), versions, trKey("update.download"),
        [openUrl = std::move(openUrl)](DesktopDialog& d) {
            // _openWebsite: the dialog does not wait for the browser, and a page that cannot be opened changes
            // nothing else.
            if (openUrl) {
                openUrl(productLinks().downloadPage);
            }
            d.done();
        },
        trKey("update.later"), [](DesktopDialog& d) { d.done(); });
    dialog->setObjectName(QStringLiteral("updateDialog"));
    return dialog;
}

QCoro::Task<void> showUpdateDialog(QWidget* parent, const UpdateInfo& info, UrlOpener openUrl) {
    co_await showDesktopDialog(parent, buildUpdateDialog(info, std::move(openUrl)), true);
}

}  // namespace sopora
