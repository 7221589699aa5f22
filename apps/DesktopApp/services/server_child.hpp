#pragma once
// A server this desktop started, as its child: started, its output cut into lines, asked to end and, when it does
// not end in time, killed. It is never ended because the desktop quits: abandoned, it keeps serving the phone.

#include "services/server_output_lines.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace keystal {
class LoggerService;
}

namespace sopora {

namespace platform {
class ChildProcess;
}

class ServerChild : public QObject {
    Q_OBJECT

public:
    explicit ServerChild(keystal::LoggerService& logger);
    ~ServerChild() override;

    // Starts the program and returns its process id; throws when it cannot be started, and then nothing runs.
    QCoro::Task<qint64> start(QString program, QStringList arguments, QString workingDirectory);
    // True from the start until it is asked to end or has ended.
    bool running() const { return _process != nullptr; }
    struct Ending {
        // Null once it has gone.
        QPointer<platform::ChildProcess> child;
        // False where the system cannot ask a console program to end: then the caller sends the stop request.
        bool askedBySignal = false;
    };
    // Asks it to end where the system can, rather than killing it, so it writes its stop line and ends with 0.
    // Kept until it has ended: destroying it would kill it at once.
    Ending beginEnding();
    // Completes when the child being ended has gone; after `grace` it is killed, and after a little more it is
    // left to the operating system.
    QCoro::Task<void> awaitEnd(QPointer<platform::ChildProcess> child, std::chrono::milliseconds grace);
    // Lets the running child go on without anyone listening.
    void abandon();

signals:
    // Complete lines of its standard output, and at its end the rest of the last one.
    void outputLines(const QString& text);
    // One line of its standard error, trimmed, never blank.
    void errorLine(const QString& line);
    // It has ended; `endedByItself` when nobody had asked it to.
    void exited(int exitCode, bool endedByItself);

private:
    void _onStandardOutput(const QByteArray& chunk);
    void _onStandardError(const QByteArray& chunk);
    void _onExited(platform::ChildProcess* child, int exitCode);
    void _errorLine(const QByteArray& line);

    keystal::LoggerService& _logger;
    std::unique_ptr<platform::ChildProcess> _process;
    std::unique_ptr<platform::ChildProcess> _endingProcess;
    ServerOutputLines _stdoutLines;
    ServerOutputLines _stderrLines;
};

}  // namespace sopora
