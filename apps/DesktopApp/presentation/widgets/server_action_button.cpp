/*
 * Shows the server's status on one button and turns a click into a start or stop event for the
 * server bloc. render stores the status and sets the look from it; _handleServerAction reads that
 * stored status, so a click acts on what was last rendered. The click itself changes neither label
 * nor status: that waits for the next render.
 */
#include "presentation/widgets/server_action_button.hpp"

namespace sopora {

ServerActionButton::ServerActionButton(ServerStatus status, ServerBlocBase& serverBloc, QWidget* parent)
    : SopButton(QString(), parent), _status(status), _serverBloc(serverBloc) {
    setObjectName(QStringLiteral("serverActionButton"));
    setCornerRadius(12);
    connect(this, &QAbstractButton::clicked, this, &ServerActionButton::_handleServerAction);
    render(status);
}

void ServerActionButton::render(ServerStatus status) {
    _status = status;
    switch (status) {
        case ServerStatus::stopped:
        // A failed server is offered the same start as a stopped one.
        case ServerStatus::error:
            setLabelKey(QStringLiteral("server.startServer"));
            setEnabledFlag(true);
            setBusy(false);
            break;
        case ServerStatus::starting:
            setLabelKey(QStringLiteral("server.starting"));
            setEnabledFlag(false);
            setBusy(true);
            break;
        case ServerStatus::running:
            setLabelKey(QStringLiteral("server.stopServer"));
            setEnabledFlag(true);
            setBusy(false);
            break;
        case ServerStatus::stopping:
            setLabelKey(QStringLiteral("server.stopping"));
            setEnabledFlag(false);
            setBusy(true);
            break;
    }
}

void ServerActionButton::_handleServerAction() {
    switch (_status) {
        case ServerStatus::stopped:
        case ServerStatus::error:
            _serverBloc.add(OnStartServer{});
            break;
        case ServerStatus::running:
            _serverBloc.add(OnStopServer{});
            break;
        case ServerStatus::starting:
        // Nothing is sent during a transition, even if the slot is called directly while the
        // button is disabled.
        case ServerStatus::stopping:
            break;
    }
}

}  // namespace sopora
