#pragma once
// The VPN card: one row saying whether a VPN is active and, when it knows one, its address.

#include "models/vpn_info.hpp"

#include <QWidget>

namespace sopora {

class InfoRow;

class VpnInfoCard : public QWidget {
    Q_OBJECT

public:
    explicit VpnInfoCard(QWidget* parent = nullptr);

    void render(const VpnInfo& vpnInfo);

    // The row's value, translated.
    static QString _getValue(const VpnInfo& vpnInfo);

    InfoRow* row() const { return _row; }

protected:
    void changeEvent(QEvent* event) override;

private:
    VpnInfo _vpnInfo;
    InfoRow* _row;
};

}  // namespace sopora
