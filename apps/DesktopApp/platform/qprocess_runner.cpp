/*
 * Runs programs through QProcess in three ways: detached, to completion with captured output, or
 * as a child that reports through signals. The run and child paths share startAndWait(), which
 * settles whether the program came up before anything else is awaited, and both then close its
 * standard input. A failed start becomes a ProcessError in each way. Program names pass through
 * programToStart() just before starting, not when a child is created.
 */
#include "platform/qprocess_runner.hpp"

#include "platform/os.hpp"

#include <QCoro/QCoroSignal>

namespace sopora::platform {

namespace {

// Must be called before the QProcess is destroyed or reused, as errorString() describes its latest
// error.
QString startFailure(const QString& program, const QProcess& process) {
    return QStringLiteral("Cannot start %1: %2").arg(program, process.errorString());
}

// QProcess can fail to start before anyone listens (a program not on PATH fails inside start()), so the state
// is checked before every wait instead of waiting for a started signal that may never come.
QCoro::Task<bool> startAndWait(QProcess& process) {
    // A failure inside start() leaves the state at NotRunning, so the loop below is skipped and
    // the result is false. The caller must keep the QProcess alive until this coroutine ends.
    process.start(QIODevice::ReadWrite);
    while (process.state() == QProcess::Starting) {
        co_await qCoro(&process, &QProcess::stateChanged);
    }
    co_return process.state() == QProcess::Running;
}

QCoro::Task<bool> waitFinished(QProcess& process, std::chrono::milliseconds timeout) {
    // A short program may already have ended; its finished signal is then past, and waiting for it
    // would never return.
    if (process.state() == QProcess::NotRunning) {
        co_return true;
    }
    const auto finished = co_await qCoro(&process, &QProcess::finished, timeout);
    // An empty result means the timeout passed; the state is asked once more in case the program
    // ended just then. A timeout of -1 waits without limit.
    co_return finished.has_value() || process.state() == QProcess::NotRunning;
}

}  // namespace

QProcessChild::QProcessChild(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                             QObject* parent)
    : ChildProcess(parent) {
    _process.setProgram(program);
    _process.setArguments(arguments);
    if (!workingDirectory.isEmpty()) {
        _process.setWorkingDirectory(workingDirectory);
    }
    // Connected before any start, so early output is not missed. Chunks are whatever has arrived
    // and may split a line.
    connect(&_process, &QProcess::readyReadStandardOutput, this,
            [this] { emit standardOutputReceived(_process.readAllStandardOutput()); });
    connect(&_process, &QProcess::readyReadStandardError, this,
            [this] { emit standardErrorReceived(_process.readAllStandardError()); });
    connect(&_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        emit exited(status == QProcess::CrashExit ? -1 : exitCode);
    });
}

QProcessChild::~QProcessChild() {
    // QProcess would kill and wait in its destructor; a child that outlives its owner is ended here instead,
    // without the signals reaching a half-destroyed listener.
    _process.disconnect(this);
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        // Blocks the calling thread for up to one second, so that the killed program is normally
        // gone before _process is destroyed.
        _process.waitForFinished(1000);
    }
}

// The child must stay alive until this coroutine ends, because _process is used again after the
// wait.
QCoro::Task<void> QProcessChild::start() {
    _process.setProgram(programToStart(_process.program()));
    const bool started = co_await startAndWait(_process);
    if (!started) {
        throw ProcessError(startFailure(_process.program(), _process).toStdString());
    }
    // Gives the program end-of-file on its standard input, so one that reads it does not wait for
    // ever.
    _process.closeWriteChannel();
}

qint64 QProcessChild::processId() const {
    return _process.processId();
}

void QProcessChild::terminate() {
    // Where the system cannot ask a program to end, this is the same as kill().
    if (terminateAsks()) {
        _process.terminate();
    } else {
        _process.kill();
    }
}

bool QProcessChild::terminateAsks() const {
    return endingAsksFirst();
}

void QProcessChild::kill() {
    _process.kill();
}

void QProcessRunner::startDetached(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(programToStart(program));
    process.setArguments(arguments);
    // The null device on all three streams keeps the program from sharing the app's own. The local
    // QProcess may go out of scope afterwards, since a detached program is not tied to it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        throw ProcessError(startFailure(program, process).toStdString());
    }
}

// The strings are taken by value because the coroutine outlives the call expression, and
// references to temporaries would dangle after the first suspension.
QCoro::Task<ProcessResult> QProcessRunner::run(QString program, QStringList arguments,
                                               std::chrono::milliseconds timeout) {
    QProcess process;
    process.setProgram(programToStart(program));
    process.setArguments(arguments);
    const bool started = co_await startAndWait(process);
    if (!started) {
        throw ProcessError(startFailure(program, process).toStdString());
    }
    process.closeWriteChannel();
    // The timeout counts from here, after the program is running, so time spent starting is not
    // included.
    const bool finished = co_await waitFinished(process, timeout);
    if (!finished) {
        // Output collected so far is dropped with the exception.
        process.kill();
        process.waitForFinished(1000);
        throw ProcessError(
            QStringLiteral("%1 did not finish within %2 ms").arg(program).arg(timeout.count()).toStdString());
    }
    ProcessResult result;
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    co_return result;
}

std::unique_ptr<ChildProcess> QProcessRunner::createChild(const QString& program, const QStringList& arguments,
                                                          const QString& workingDirectory) {
    return std::make_unique<QProcessChild>(program, arguments, workingDirectory);
}

}  // namespace sopora::platform
