#pragma once
// The application object and the entry sequence that main() starts once the event loop runs.

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QStringList>

namespace sopora {

// The toolkit's application object. Exceptions thrown out of an event handler go to ErrorHandler instead of
// ending the process.
class SoporaApplication : public QApplication {
    Q_OBJECT

public:
    SoporaApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Bootstrap.init; on failure the error is reported and the fallback window replaces the application (its Quit
// ends the process with exit code 1). Then the logger is
// handed to ErrorHandler, the root view starts and the start-up behaviour runs (its failure is only reported).
QCoro::Task<void> runMain(QStringList args);

// The application is ended from outside (signal, end of session): the embedded server stops, the tray icon
// goes and the loop ends with 0; a standalone server is left running.
void endFromOutside();

// Another start of the program asked for the window: it comes to the front as from the tray.
void showRunningWindow();

// Destroys the window and every service while the QApplication still exists.
void shutdownApplication();

}  // namespace sopora
