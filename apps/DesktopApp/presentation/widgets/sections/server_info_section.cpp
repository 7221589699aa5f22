/*
 * Arranges the address rows, the wake line and the port selector in one column and feeds them from
 * outside. render() supplies the addresses, port and status, while renderWake() updates the wake
 * line separately. Port changes don't pass through here: the selector gets both blocs and reports
 * to them itself.
 */
#include "presentation/widgets/sections/server_info_section.hpp"

#include "keystal/theme/material_icons.hpp"
#include "presentation/widgets/sections/info_row.hpp"
#include "presentation/widgets/sections/port_selector.hpp"
#include "presentation/widgets/sections/wake_line.hpp"

#include <QFrame>
#include <QVBoxLayout>

namespace sopora {

namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("sopRole", QStringLiteral("divider"));
    line->setFixedHeight(1);
    return line;
}

}  // namespace

ServerInfoSection::ServerInfoSection(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("serverInfoSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 4, 20, 4);
    layout->setSpacing(0);
    _ipRow = new InfoRow(keystal::MaterialIcons::dns, QString(), QString(), true, this);
    // Replaces the name that InfoRow's constructor gave, so the two rows can be told apart.
    _ipRow->setObjectName(QStringLiteral("ipRow"));
    _macRow = new InfoRow(keystal::MaterialIcons::fingerprint, QString(), QString(), true, this);
    _macRow->setObjectName(QStringLiteral("macRow"));
    _wakeLine = new WakeLine(this);
    // Takes no space in the layout until the first renderWake() shows it.
    _wakeLine->hide();
    connect(_wakeLine, &WakeLine::detailsRequested, this, &ServerInfoSection::wakeDetailsRequested);
    // Starts disabled; render() unlocks it once it is given a suitable status.
    _portSelector = new PortSelector(serverBloc.state().port, false, serverBloc, settingsBloc, this);
    layout->addWidget(_ipRow);
    layout->addWidget(divider(this));
    layout->addWidget(_macRow);
    layout->addWidget(_wakeLine);
    layout->addWidget(divider(this));
    layout->addWidget(_portSelector);
}

void ServerInfoSection::render(const std::optional<QString>& ipAddress, const std::optional<QString>& macAddress,
                               int port, ServerStatus status) {
    const QString notAvailable = trKey("info.notAvailable");
    // Only a missing address becomes the "not available" text; one that is present but empty
    // passes through, and the row shows "-".
    _ipRow->render(trKey("info.ipAddress"), ipAddress.value_or(notAvailable), true);
    _macRow->render(trKey("info.macAddress"), macAddress.value_or(notAvailable), true);
    // The port can be edited only while the server is stopped or running; starting, stopping and
    // error lock the field.
    _portSelector->setInput(port, status == ServerStatus::stopped || status == ServerStatus::running);
}

void ServerInfoSection::renderWake(const std::optional<wake::Report>& report, bool checking) {
    _wakeLine->render(report, checking);
    _wakeLine->show();
}

}  // namespace sopora
