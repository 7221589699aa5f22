#pragma once
// The status card's information column: the IP and MAC rows and the port selector, with lines between them.

#include "models/server_status.hpp"
#include "presentation/bloc_types.hpp"

#include <QString>
#include <QWidget>

#include <optional>

namespace sopora {

class InfoRow;
class PortSelector;

class ServerInfoSection : public QWidget {
    Q_OBJECT

public:
    ServerInfoSection(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, QWidget* parent = nullptr);

    void render(const std::optional<QString>& ipAddress, const std::optional<QString>& macAddress, int port,
                ServerStatus status);

    InfoRow* ipRow() const { return _ipRow; }
    InfoRow* macRow() const { return _macRow; }
    PortSelector* portSelector() const { return _portSelector; }

private:
    InfoRow* _ipRow;
    InfoRow* _macRow;
    PortSelector* _portSelector;
};

}  // namespace sopora
