/*
 * Gives a status two spellings, the bare name and the same name behind a prefix: running yields
 * "running" and "ServerStatus.running". A value outside the enum is shown as stopped in both.
 */
#include "models/server_status.hpp"

namespace sopora {

QString serverStatusName(ServerStatus status) {
    switch (status) {
        case ServerStatus::stopped:
            return QStringLiteral("stopped");
        case ServerStatus::starting:
            return QStringLiteral("starting");
        case ServerStatus::running:
            return QStringLiteral("running");
        case ServerStatus::stopping:
            return QStringLiteral("stopping");
        case ServerStatus::error:
            return QStringLiteral("error");
    }
    return QStringLiteral("stopped");
}

QString serverStatusText(ServerStatus status) {
    return QStringLiteral("ServerStatus.") + serverStatusName(status);
}

}  // namespace sopora
