/*
 * Assembles the application's widget tree: the bloc providers on the outside, then the
 * localization wrapper, then the application view. The services are gathered from the registry
 * into one WindowServices, which is passed on only if the tray, network and server services are
 * all registered. The order matters: the blocs must exist before the view that takes references to
 * them, and the slot handed to the providers is filled last.
 */
#include "presentation/app/sopora_desktop.hpp"

#include "bloc/server/server_bloc.hpp"
#include "bloc/settings/settings_bloc.hpp"
#include "core/app_mode_service.hpp"
#include "keystal/di/service_registry.hpp"
#include "keystal/services/localization_service.hpp"
#include "keystal/wrappers/localization_wrapper.hpp"
#include "keystal/wrappers/multi_wrapper.hpp"
#include "presentation/app/desktop_app.hpp"
#include "presentation/blocs_wrapper.hpp"
#include "presentation/tray/tray_service.hpp"
#include "presentation/widgets/header/header_services.hpp"
#include "services/network_info_service.hpp"
#include "services/power_gate.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"
#include "services/update_service.hpp"
#include "services/wake_check_service.hpp"

#include <QVBoxLayout>

#include <optional>

namespace sopora {

SoporaDesktop::SoporaDesktop(bool startMinimized, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("soporaDesktop"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The providers come first so the application view below can ask them for the holders.
    auto* slot = new QWidget();
    auto* slotLayout = new QVBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    _blocs = new BlocsWrapper(slot, startMinimized, this);
    layout->addWidget(_blocs);

    auto& registry = keystal::ServiceRegistry::instance();
    std::optional<WindowServices> services;
    // These three are held as references and cannot be left out. If one is missing, services stays
    // empty and the view is built without a tray wrapper and start-up notices; the remaining
    // members may be null or empty functions instead.
    if (registry.isRegistered<TrayService>() && registry.isRegistered<NetworkInfoService>() &&
        registry.isRegistered<TcpServerService>()) {
        services.emplace(WindowServices{
            .tray = registry.get<TrayService>(),
            .network = registry.get<NetworkInfoService>(),
            .server = registry.get<TcpServerService>(),
            .localization = registry.isRegistered<keystal::LocalizationService>()
                                ? &registry.get<keystal::LocalizationService>().layer()
                                : nullptr,
            .exitApp = {},
            .settings = registry.isRegistered<SettingsService>() ? &registry.get<SettingsService>() : nullptr,
            .translationLoadError = {},
            .checkForUpdate =
                registry.isRegistered<UpdateService>()
                    ? UpdateCheck([updates = &registry.get<UpdateService>()] { return updates->checkForUpdates(); })
                    : UpdateCheck{},
            .powerGate = registry.isRegistered<PowerGate>() ? &registry.get<PowerGate>() : nullptr,
            .wake = registry.isRegistered<WakeCheckService>() ? &registry.get<WakeCheckService>() : nullptr,
        });
        // The stored function asks the service each time it is called, so a load error that
        // appears after this constructor is still seen. It keeps a bare pointer, as the update
        // check does, so the registered service must outlive the view.
        if (registry.isRegistered<keystal::LocalizationService>()) {
            auto* localization = &registry.get<keystal::LocalizationService>();
            services->translationLoadError = [localization] { return localization->loadError(); };
        }
    }
    // Without a registered AppModeService the application counts as not standalone.
    const bool standalone = registry.isRegistered<AppModeService>() && registry.get<AppModeService>().isStandalone();
    SettingsBloc& settings = _blocs->settingsBloc();
    ServerBloc& server = _blocs->serverBloc();
    // The pointer leads to a local variable and is valid only during this call; DesktopApp and its
    // home view each keep a copy. The view has no parent yet and gets its place through the
    // wrapper below.
    _app =
        new DesktopApp(server, settings, HeaderServices::fromRegistry(), services ? &*services : nullptr, standalone);

    // Each entry is a function that puts a widget around the child it is given; here there is one,
    // which encloses the application view. A further provider can be added to the list without
    // touching the view.
    const keystal::MultiWrapper wrapper({[](QWidget* child) -> QWidget* {
                                            return new keystal::LocalizationWrapper(
                                                child,
                                                QString::fromLatin1(keystal::LocalizationWrapper::kTranslationsPath));
                                        }},
                                        _app);
    // The slot already sits inside the providers, so adding the built widget to it completes the
    // tree.
    slotLayout->addWidget(wrapper.build());
}

}  // namespace sopora
