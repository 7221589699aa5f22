#pragma once
// The status card's information column: the IP and MAC rows and the port selector, with lines between them; under
// the MAC, once it is given a wake report to show, whether the phone can wake the PC with it.

#include "models/server_status.hpp"
#include "presentation/bloc_types.hpp"
#include "sopora/wake/wake.hpp"

#include <QString>
#include <QWidget>

#include <optional>

namespace sopora {

class InfoRow;
class PortSelector;
class WakeLine;

class ServerInfoSection : public QWidget {
    Q_OBJECT

public:
    ServerInfoSection(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, QWidget* parent = nullptr);

    void render(const std::optional<QString>& ipAddress, const std::optional<QString>& macAddress, int port,
                ServerStatus status);
    // Shows the wake line (hidden until the first call) with this report.
    void renderWake(const std::optional<wake::Report>& report, bool checking);

    InfoRow* ipRow() const { return _ipRow; }
    InfoRow* macRow() const { return _macRow; }
    PortSelector* portSelector() const { return _portSelector; }
    WakeLine* wakeLine() const { return _wakeLine; }

signals:
    void wakeDetailsRequested();

private:
    InfoRow* _ipRow;
    InfoRow* _macRow;
    PortSelector* _portSelector;
    WakeLine* _wakeLine;
};

}  // namespace sopora
