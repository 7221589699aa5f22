#pragma once
// Sits at the root of the view tree and provides the application's two state holders to every view below it. Each
// holder is created when a view first asks for it (a view that never asks never starts it) and closed when the
// wrapper goes; closing the server holder disposes of the network monitor and the server service.

#include <QWidget>

#include <memory>

namespace sopora {

class ServerBloc;
class SettingsBloc;
class SettingsService;

class BlocsWrapper : public QWidget {
    Q_OBJECT

public:
    // Looks up SettingsService in the registry; takes ownership of `child`, placed below both providers.
    // `startMinimized`: the window starts hidden (handed to the server holder).
    BlocsWrapper(QWidget* child, bool startMinimized, QWidget* parent = nullptr);
    ~BlocsWrapper() override;

    // Created from the registry's services on first use; the settings holder then loads the stored settings.
    SettingsBloc& settingsBloc();
    ServerBloc& serverBloc();

    bool hasSettingsBloc() const { return _settingsBloc != nullptr; }
    bool hasServerBloc() const { return _serverBloc != nullptr; }
    QWidget* child() const { return _child; }

    // The wrapper `widget` lies in (or is); nullptr outside one.
    static BlocsWrapper* of(QWidget* widget);

private:
    SettingsService& _settingsService;
    QWidget* _child;
    bool _startMinimized;
    std::shared_ptr<SettingsBloc> _settingsBloc;
    std::shared_ptr<ServerBloc> _serverBloc;
};

}  // namespace sopora
