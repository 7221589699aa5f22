#include "presentation/app/app_home.hpp"

#include "presentation/pages/server_control_page.hpp"

#include <QVBoxLayout>

namespace sopora {

AppHome::AppHome(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appHome"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _page = new ServerControlPage(serverBloc, settingsBloc, this);
    layout->addWidget(_page);
}

}  // namespace sopora
