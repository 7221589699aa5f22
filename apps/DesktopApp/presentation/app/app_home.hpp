#pragma once
// The home content of the application view: the server control page. Once the first frame is on screen it raises
// the start-up notices over it, each as soon as it is due and stacked in that order: a translation file that
// failed to load, the one-time migration notice, a newer version.

#include "presentation/app/window_services.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/header/header_services.hpp"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

namespace sopora {

class ServerControlPage;

class AppHome : public QWidget {
    Q_OBJECT

public:
    // Without `services` no notice is raised.
    AppHome(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, const HeaderServices& headerServices,
            const WindowServices* services = nullptr, QWidget* parent = nullptr);

    ServerControlPage* page() const { return _page; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _onFirstFrame();
    QCoro::Task<void> _showTranslationErrorIfNeeded();
    QCoro::Task<void> _showMigrationPopupIfNeeded();
    QCoro::Task<void> _checkForUpdates();

    ServerControlPage* _page;
    std::optional<WindowServices> _services;
    bool _firstFrameSeen = false;
    bool _updateCheckStarted = false;
};

}  // namespace sopora
