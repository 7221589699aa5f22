#pragma once
// The home content of the application view: the server control page. The start-up notices are raised over it
// once the first frame is on screen.

#include "presentation/bloc_types.hpp"

#include <QWidget>

namespace sopora {

class ServerControlPage;

class AppHome : public QWidget {
    Q_OBJECT

public:
    AppHome(ServerBlocBase& serverBloc, SettingsBlocBase& settingsBloc, QWidget* parent = nullptr);

    ServerControlPage* page() const { return _page; }

private:
    ServerControlPage* _page;
};

}  // namespace sopora
