#pragma once
// The status card: the power status column on the left, the information column on the right.

#include "bloc/server/server_state.hpp"
#include "presentation/bloc_types.hpp"
#include "sopora/wake/wake.hpp"

#include <QWidget>

#include <optional>

namespace sopora {

class PowerStatusSection;
class SecurityService;
class ServerInfoSection;

class MainCardSection : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinHeight = 220;

    // `security` tells the power column when test mode is on.
    MainCardSection(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, SecurityService& security,
                    QWidget* parent = nullptr);

    void render(const ServerState& state);
    // The wake line under the MAC; not shown before the first call.
    void renderWake(const std::optional<wake::Report>& report, bool checking);

    PowerStatusSection* powerStatus() const { return _power; }
    ServerInfoSection* serverInfo() const { return _info; }

private:
    PowerStatusSection* _power;
    ServerInfoSection* _info;
};

// Gives a card its faint shadow.
void addCardShadow(QWidget* card);

}  // namespace sopora
