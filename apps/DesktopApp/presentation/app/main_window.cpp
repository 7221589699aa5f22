/*
 * Keeps a single root view in a layout without margins and swaps it on request; a null view leaves
 * the window empty.
 */
#include "presentation/app/main_window.hpp"

#include <QVBoxLayout>

namespace sopora {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void MainWindow::setRootView(QWidget* view) {
    if (_rootView != nullptr) {
        layout()->removeWidget(_rootView);
        // Deleted only from the event loop, so code of the old view that is still running can
        // finish.
        _rootView->deleteLater();
    }
    _rootView = view;
    if (view != nullptr) {
        layout()->addWidget(view);
    }
}

}  // namespace sopora
