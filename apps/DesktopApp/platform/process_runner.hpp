#pragma once
// Starting other programs, always by name through the PATH search (or by an explicit path for the
// app's own server) with an argument list and never through a shell: detached with output discarded, run to
// completion with captured output, or as a child whose output and exit arrive as signals. QProcessRunner is
// the real one; tests install a fake with ScopedProcessRunner.

#include "platform/seam.hpp"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace sopora::platform {

// The program could not be started (not found, not executable) or did not finish in time.
class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProcessResult {
    int exitCode = 0;
    bool crashed = false;  // ended by a signal or an unhandled fault; exitCode is then meaningless
    QByteArray standardOutput;
    QByteArray standardError;
};

// A program whose output and end arrive as signals. It is created first and started with start(), so that
// nothing it prints can come before its listeners are connected.
class ChildProcess : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ChildProcess() override = default;

    // Throws ProcessError when the program cannot start.
    virtual QCoro::Task<void> start() = 0;
    virtual qint64 processId() const = 0;
    // Ends the program: SIGTERM on Unix, TerminateProcess on Windows (a console program ignores WM_CLOSE).
    virtual void terminate() = 0;
    // Whether terminate() asks the program to end, so that it can finish cleanly, rather than ending it at once.
    virtual bool terminateAsks() const { return true; }
    // Ends the program without asking: SIGKILL on Unix, TerminateProcess on Windows.
    virtual void kill() = 0;

signals:
    void standardOutputReceived(const QByteArray& chunk);
    void standardErrorReceived(const QByteArray& chunk);
    // -1 when the program crashed or was killed.
    void exited(int exitCode);
};

class ProcessRunner : public Seam<ProcessRunner> {
public:
    static constexpr std::chrono::milliseconds kNoTimeout{-1};

    virtual ~ProcessRunner() = default;

    // Starts the program and forgets it; its output goes nowhere. Throws ProcessError when it cannot start.
    virtual void startDetached(const QString& program, const QStringList& arguments) = 0;

    // Runs the program to its end and returns its exit code and output. Throws ProcessError when it cannot
    // start, or when `timeout` passes first (the program is then killed).
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                           std::chrono::milliseconds timeout = kNoTimeout) = 0;

    // The program as a ChildProcess, not started yet: connect to its signals, then await its start().
    // An empty working directory keeps the app's own.
    virtual std::unique_ptr<ChildProcess> createChild(const QString& program, const QStringList& arguments,
                                                      const QString& workingDirectory = QString()) = 0;
};

// Keeps `child` for the rest of the app's life without listening to it any more. Destroying a child process
// object ends its program; a program that must outlive its owner (the standalone server on exit) is handed
// here instead.
void abandonChild(std::unique_ptr<ChildProcess> child);

template <>
ProcessRunner& Seam<ProcessRunner>::systemDefault();

// Makes a fake the current ProcessRunner for the life of this object.
using ScopedProcessRunner = Seam<ProcessRunner>::Scoped;

}  // namespace sopora::platform
