#pragma once
// The main window's only page: header, status card, VPN card and start/stop button on the left, the log panel on
// the right. It keeps no server truth of its own: it redraws from every new state of the server holder and sends
// what the user does back as events.

#include "presentation/bloc_types.hpp"

#include <QWidget>

namespace sopora {

class AppHeader;
class LogsDrawer;
class MainCardSection;
class ServerActionButton;
class VpnInfoCard;

class ServerControlPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kContentMaxWidth = 500;
    static constexpr int kContentMargin = 16;
    static constexpr int kGap = 15;

    ServerControlPage(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, QWidget* parent = nullptr);

    AppHeader* header() const { return _header; }
    MainCardSection* mainCard() const { return _mainCard; }
    VpnInfoCard* vpnCard() const { return _vpnCard; }
    ServerActionButton* actionButton() const { return _actionButton; }
    LogsDrawer* logsDrawer() const { return _logsDrawer; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _render();

    ServerBlocBase& _serverBloc;
    AppHeader* _header;
    MainCardSection* _mainCard;
    VpnInfoCard* _vpnCard;
    ServerActionButton* _actionButton;
    LogsDrawer* _logsDrawer;
};

}  // namespace sopora
