/*
 * Hosts the server control page and, after its first show, starts three independent coroutines
 * that may each open a dialog over it. The show event queues them once, and only when services
 * were given, which is why the coroutines use _services unchecked. Each one decides for itself
 * whether its notice is due, and those that wait before opening a dialog check afterwards that the
 * view still exists.
 */
#include "presentation/app/app_home.hpp"

#include "core/detached.hpp"
#include "keystal/services/localization_layer.hpp"
#include "presentation/pages/server_control_page.hpp"
#include "presentation/widgets/dialogs/migration_dialog.hpp"
#include "presentation/widgets/dialogs/translation_error_dialog.hpp"
#include "presentation/widgets/dialogs/update_dialog.hpp"
#include "services/settings_service.hpp"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace sopora {

AppHome::AppHome(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, const HeaderServices& headerServices,
                 const WindowServices* services, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("appHome"));
    // Copied, so the caller's object only has to live until the constructor returns.
    if (services != nullptr) {
        _services.emplace(*services);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _page = new ServerControlPage(serverBloc, settingsBloc, headerServices, this);
    layout->addWidget(_page);
}

void AppHome::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event comes again whenever the hidden window returns, for example from the tray; the
    // flag keeps the notices to the first one.
    if (!_firstFrameSeen && _services) {
        _firstFrameSeen = true;
        // Queued behind the paint of the first frame.
        QTimer::singleShot(0, this, &AppHome::_onFirstFrame);
    }
}

void AppHome::_onFirstFrame() {
    // Started together, none waiting for another: each opens when it is due.
    startDetached(_showTranslationErrorIfNeeded());
    startDetached(_showMigrationPopupIfNeeded());
    startDetached(_checkForUpdates());
}

QCoro::Task<void> AppHome::_showTranslationErrorIfNeeded() {
    // An unset reader counts as no error, just like a reader that returns nullopt.
    const std::optional<QString> error =
        _services->translationLoadError ? _services->translationLoadError() : std::nullopt;
    if (!error.has_value()) {
        co_return;
    }
    keystal::LocalizationLayer* layer = _services->localization;
    // The locale is looked up when the reader is called, not here. It captures the bare layer
    // pointer, so the layer must outlive it; without a layer it throws instead of naming a locale.
    AppErrorInfo::AppLocaleReader appLocale = [layer] {
        if (layer == nullptr) {
            throw std::runtime_error("no localisation layer");
        }
        return layer->currentLocale().toString();
    };
    co_await showTranslationErrorDialog(this, *error, std::move(appLocale));
}

QCoro::Task<void> AppHome::_showMigrationPopupIfNeeded() {
    SettingsService* settings = _services->settings;
    if (settings == nullptr || settings->migrationPopupShown()) {
        co_return;
    }
    // Stored before it shows: the notice appears at most once, even if the app ends while it is on screen.
    QPointer<QObject> self(this);
    // The view may be deleted while the setting is being stored, so the guard is checked before
    // `this` becomes the dialog's parent.
    co_await settings->setMigrationPopupShown();
    ensureAlive(self);
    co_await showMigrationDialog(this);
}

QCoro::Task<void> AppHome::_checkForUpdates() {
    if (_updateCheckStarted || !_services->checkForUpdate) {
        co_return;
    }
    // Set before the wait, so a second call during a running check returns at once.
    _updateCheckStarted = true;
    QPointer<QObject> self(this);
    const std::optional<UpdateInfo> info = co_await _services->checkForUpdate();
    ensureAlive(self);
    if (info.has_value() && info->hasUpdate) {
        co_await showUpdateDialog(this, *info);
    }
}

}  // namespace sopora
