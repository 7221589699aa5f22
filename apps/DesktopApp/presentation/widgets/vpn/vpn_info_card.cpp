/*
 * Shows the VPN state in a single row of a styled card. render keeps a copy of the info it draws,
 * so a language change can draw the same info again with newly translated text.
 */
#include "presentation/widgets/vpn/vpn_info_card.hpp"

#include "keystal/theme/material_icons.hpp"
#include "presentation/bloc_types.hpp"
#include "presentation/widgets/main_card/main_card_section.hpp"
#include "presentation/widgets/sections/info_row.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace sopora {

VpnInfoCard::VpnInfoCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("vpnCard"));
    setProperty("sopRole", QStringLiteral("card"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    addCardShadow(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 6, 20, 6);
    _row = new InfoRow(keystal::MaterialIcons::vpnLock, QString(), QString(), false, this);
    _row->setObjectName(QStringLiteral("vpnRow"));
    layout->addWidget(_row);
    render(VpnInfo::none());
}

QString VpnInfoCard::_getValue(const VpnInfo& vpnInfo) {
    if (!vpnInfo.isActive) {
        return trKey("vpn.notDetected");
    }
    return vpnInfo.ipAddress ? *vpnInfo.ipAddress : trKey("vpn.connected");
}

void VpnInfoCard::render(const VpnInfo& vpnInfo) {
    _vpnInfo = vpnInfo;
    _row->render(QStringLiteral("VPN"), _getValue(vpnInfo), vpnInfo.isActive);
}

void VpnInfoCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        render(_vpnInfo);
    }
    QWidget::changeEvent(event);
}

}  // namespace sopora
