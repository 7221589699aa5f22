#pragma once
// The application's one top-level window: fixed at 935 x 515, not resizable, no maximize button, shown in the
// task bar. The root view is placed inside it once the services are ready.

#include <QWidget>

namespace sopora {

class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Replaces the content; the window takes ownership of `view`.
    void setRootView(QWidget* view);
    QWidget* rootView() const { return _rootView; }

private:
    QWidget* _rootView = nullptr;
};

}  // namespace sopora
