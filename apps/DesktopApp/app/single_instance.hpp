#pragma once
// One sopora_desktop per user. The first copy listens on a local socket named after the user's home folder; a
// later copy finds it there, asks it to bring its window to the front (a start for the log-on does not ask) and
// ends. A socket left behind by a copy that crashed answers nobody and is taken over, never obeyed. The same
// socket lets the uninstaller end the running copy before it removes the program's files.

#include <QObject>
#include <QString>

class QLocalServer;

namespace sopora {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the user's only copy and now listens for later ones. False when another copy
    // runs: it was asked to show its window when `askToShow`.
    bool claim(bool askToShow);

    // The socket's name for the current user.
    static QString socketName();

    // Asks the user's running copy to quit as its tray exit does, without asking, and waits until it has let go
    // of the socket, which it does on its way out. True when no copy runs any more; false when one still runs
    // after `timeoutMs`.
    static bool askRunningCopyToQuit(int timeoutMs);

signals:
    // A later copy asked for the window.
    void showRequested();
    // Another process asked this copy to quit (`--quit`, the uninstaller).
    void quitRequested();

private:
    QLocalServer* _server = nullptr;
};

}  // namespace sopora
