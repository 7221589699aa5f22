#pragma once
// The start/stop button: its label, enabled and busy look follow the status; a click starts a stopped or failed
// server and stops a running one.

#include "keystal/widgets/sop_button.hpp"
#include "models/server_status.hpp"
#include "presentation/bloc_types.hpp"

namespace sopora {

class ServerActionButton : public keystal::SopButton {
    Q_OBJECT

public:
    ServerActionButton(ServerStatus status, ServerBlocBase& serverBloc, QWidget* parent = nullptr);

    void render(ServerStatus status);

    void _handleServerAction();

private:
    ServerStatus _status;
    ServerBlocBase& _serverBloc;
};

}  // namespace sopora
