#pragma once
// Replaces the whole application when the start-up failed: a light window that says so, shows the error report to
// copy, the support address, and "Quit", which ends the process with exit code 1. Its texts are fixed English:
// the translations may be what failed.

#include <QWidget>

#include <exception>
#include <functional>

class QPushButton;

namespace sopora {

class FallbackApp : public QWidget {
    Q_OBJECT

public:
    // `exitApp` ends the event loop with a code; QCoreApplication::exit when empty.
    explicit FallbackApp(const std::exception_ptr& error, std::function<void(int code)> exitApp = {},
                         QWidget* parent = nullptr);

    QPushButton* quitButton() const { return _quit; }

private:
    QPushButton* _quit;
};

}  // namespace sopora
