#pragma once
// The root view: the state holders' providers, then the localisation layer, around the application view.

#include <QWidget>

namespace sopora {

class BlocsWrapper;
class DesktopApp;

class SoporaDesktop : public QWidget {
    Q_OBJECT

public:
    // `startMinimized`: the window starts hidden; the composition root decides it.
    explicit SoporaDesktop(bool startMinimized, QWidget* parent = nullptr);

    BlocsWrapper* blocs() const { return _blocs; }
    DesktopApp* app() const { return _app; }

private:
    BlocsWrapper* _blocs;
    DesktopApp* _app;
};

}  // namespace sopora
