/*
 * Creates the two state holders on demand from registered services and hands them to the widgets
 * below. A view climbs its parents with of(), then calls settingsBloc() or serverBloc(), which
 * build a holder once and return the same one afterwards. On destruction, each existing holder
 * moves into a detached coroutine that keeps it alive while it closes.
 */
#include "presentation/blocs_wrapper.hpp"

#include "bloc/server/server_bloc.hpp"
#include "bloc/settings/settings_bloc.hpp"
#include "core/detached.hpp"
#include "keystal/di/service_registry.hpp"
#include "keystal/services/logger_service.hpp"
#include "services/auto_start_service.hpp"
#include "services/network_info_service.hpp"
#include "services/settings_service.hpp"
#include "services/tcp_server_service.hpp"
#include "services/theme_service.hpp"

#include <QVBoxLayout>

namespace sopora {

namespace {

// Holds the holder until its close() has finished, however long the wrapper is gone by then.
QCoro::Task<void> closeAndRelease(std::shared_ptr<BlocBase> bloc) {
    co_await bloc->close();
}

template <typename T>
T& lookup() {
    return keystal::ServiceRegistry::instance().get<T>();
}

}  // namespace

BlocsWrapper::BlocsWrapper(QWidget* child, bool startMinimized, QWidget* parent)
    : QWidget(parent), _settingsService(lookup<SettingsService>()), _child(child), _startMinimized(startMinimized) {
    setObjectName(QStringLiteral("blocsWrapper"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child != nullptr) {
        layout->addWidget(child);
    }
}

// A holder that was never asked for is null and has nothing to close.
BlocsWrapper::~BlocsWrapper() {
    if (_serverBloc) {
        startDetached(closeAndRelease(std::move(_serverBloc)));
    }
    if (_settingsBloc) {
        startDetached(closeAndRelease(std::move(_settingsBloc)));
    }
}

SettingsBloc& BlocsWrapper::settingsBloc() {
    if (!_settingsBloc) {
        _settingsBloc = std::make_shared<SettingsBloc>(_settingsService, lookup<ThemeService>());
        // Sent only on creation, so later calls do not trigger another load.
        _settingsBloc->add(OnLoadSettings{});
    }
    return *_settingsBloc;
}

ServerBloc& BlocsWrapper::serverBloc() {
    if (!_serverBloc) {
        // The port is read at the first call, not when the wrapper is built.
        _serverBloc = std::make_shared<ServerBloc>(
            lookup<AutoStartService>(), _settingsService.port(), lookup<NetworkInfoService>(), _settingsService,
            lookup<TcpServerService>(), _startMinimized, lookup<keystal::LoggerService>());
    }
    return *_serverBloc;
}

BlocsWrapper* BlocsWrapper::of(QWidget* widget) {
    // The climb starts at the widget itself; one not yet parented into the tree finds nothing.
    for (QWidget* current = widget; current != nullptr; current = current->parentWidget()) {
        if (auto* wrapper = qobject_cast<BlocsWrapper*>(current)) {
            return wrapper;
        }
    }
    return nullptr;
}

}  // namespace sopora
