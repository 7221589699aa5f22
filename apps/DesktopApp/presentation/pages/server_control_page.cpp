#include "presentation/pages/server_control_page.hpp"

#include "keystal/widgets/sop_separator.hpp"
#include "presentation/widgets/header/app_header.hpp"
#include "presentation/widgets/header/header_services.hpp"
#include "presentation/widgets/logs/logs_drawer.hpp"
#include "presentation/widgets/main_card/main_card_section.hpp"
#include "presentation/widgets/server_action_button.hpp"
#include "presentation/widgets/vpn/vpn_info_card.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace sopora {

ServerControlPage::ServerControlPage(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, QWidget* parent)
    : QWidget(parent), _serverBloc(serverBloc) {
    setObjectName(QStringLiteral("serverControlPage"));
    setProperty("sopRole", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    _header = new AppHeader(settingsBloc, HeaderServices::fromRegistry(), left);
    leftLayout->addWidget(_header);

    auto* content = new QWidget(left);
    content->setObjectName(QStringLiteral("contentColumn"));
    content->setMaximumWidth(kContentMaxWidth + 2 * kContentMargin);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, kContentMargin);
    contentLayout->setSpacing(0);
    _mainCard = new MainCardSection(serverBloc, settingsBloc, content);
    contentLayout->addWidget(_mainCard);
    contentLayout->addWidget(new keystal::SOPSeparator(0, kGap, content));
    _vpnCard = new VpnInfoCard(content);
    contentLayout->addWidget(_vpnCard);
    contentLayout->addWidget(new keystal::SOPSeparator(0, kGap, content));
    _actionButton = new ServerActionButton(serverBloc.state().status, serverBloc, content);
    contentLayout->addWidget(_actionButton);
    contentLayout->addStretch(1);

    // Stretched up to its maximum width and centred in whatever the column has left.
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* centring = new QHBoxLayout();
    centring->addStretch(1);
    centring->addWidget(content, 1000);
    centring->addStretch(1);
    leftLayout->addLayout(centring, 1);
    row->addWidget(left, 1);

    _logsDrawer = new LogsDrawer(serverBloc, this);
    row->addWidget(_logsDrawer);

    connect(&serverBloc, &BlocBase::stateChanged, this, &ServerControlPage::_render);
    _render();
}

void ServerControlPage::_render() {
    const ServerState& state = _serverBloc.state();
    _mainCard->render(state);
    _vpnCard->render(state.vpnInfo);
    _actionButton->render(state.status);
    _logsDrawer->render(state.logs);
}

void ServerControlPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        _render();
    }
    QWidget::changeEvent(event);
}

}  // namespace sopora
