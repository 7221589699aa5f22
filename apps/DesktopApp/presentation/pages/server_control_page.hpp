#pragma once
// The main window's only page: header, status card, VPN card and start/stop button on the left, the log panel on
// the right. It keeps no server truth of its own: it redraws from every new state of the server holder and sends
// what the user does back as events. A card that fails while it is built or redrawn is replaced by the error
// placeholder; the header and the other cards go on working.

#include "presentation/bloc_types.hpp"
#include "presentation/widgets/header/header_services.hpp"

#include <QString>
#include <QWidget>

#include <functional>

namespace sopora {

class AppHeader;
class LogsDrawer;
class MainCardSection;
class ServerActionButton;
class VpnInfoCard;
class WakeCheckService;

class ServerControlPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kContentMaxWidth = 500;
    static constexpr int kContentMargin = 16;
    static constexpr int kGap = 15;

    // Called with a card's object name before the card is built; what it throws stands for a failure of that card.
    using PartCheck = std::function<void(const QString& part)>;

    ServerControlPage(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, const HeaderServices& services,
                      QWidget* parent = nullptr, PartCheck beforeEachPart = {});

    // A card is null once an error placeholder took its place.

    AppHeader* header() const { return _header; }
    MainCardSection* mainCard() const { return _mainCard; }
    VpnInfoCard* vpnCard() const { return _vpnCard; }
    ServerActionButton* actionButton() const { return _actionButton; }
    LogsDrawer* logsDrawer() const { return _logsDrawer; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _render();
    void _renderWake();
    // The built card, or the placeholder when building it failed; `part` is set only in the first case.
    template <typename Part, typename Build>
    QWidget* _buildPart(Part*& part, const QString& name, QWidget* parent, Build build);
    template <typename Part, typename Render>
    void _renderPart(Part*& part, Render render);

    PartCheck _beforeEachPart;

    ServerBlocBase& _serverBloc;
    WakeCheckService* _wake;
    AppHeader* _header;
    MainCardSection* _mainCard;
    VpnInfoCard* _vpnCard;
    ServerActionButton* _actionButton;
    LogsDrawer* _logsDrawer;
};

}  // namespace sopora
