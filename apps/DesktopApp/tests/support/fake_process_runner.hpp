#pragma once
// A ProcessRunner that starts nothing: it records every call (program and argument list) and answers with
// scripted results, so power, registry and scheduler commands can be asserted argument by argument.

#include "platform/process_runner.hpp"

#include <QHash>
#include <QPointer>

#include <deque>
#include <functional>
#include <vector>

namespace sopora::testing {

class FakeProcessRunner;

class FakeChildProcess : public platform::ChildProcess {
    Q_OBJECT

public:
    FakeChildProcess(FakeProcessRunner& runner, QString program, QStringList arguments, QString workingDirectory,
                     qint64 pid);

    // Records the start with the runner (and throws when the program was made unstartable there).
    QCoro::Task<void> start() override;
    qint64 processId() const override { return _pid; }
    // Records the request; the test decides when (and whether) the process ends, with finish().
    void terminate() override { ++terminateRequests; }
    void kill() override { ++killRequests; }

    void emitOutput(const QByteArray& chunk) { emit standardOutputReceived(chunk); }
    void emitError(const QByteArray& chunk) { emit standardErrorReceived(chunk); }
    void finish(int exitCode) { emit exited(exitCode); }

    int terminateRequests = 0;
    int killRequests = 0;
    bool started = false;

private:
    FakeProcessRunner& _runner;
    QString _program;
    QStringList _arguments;
    QString _workingDirectory;
    qint64 _pid;
};

class FakeProcessRunner : public platform::ProcessRunner {
public:
    enum class Kind { detached, run, start };

    struct Call {
        Kind kind;
        QString program;
        QStringList arguments;
        QString workingDirectory;
    };

    void startDetached(const QString& program, const QStringList& arguments) override;
    QCoro::Task<platform::ProcessResult> run(QString program, QStringList arguments,
                                             std::chrono::milliseconds timeout = kNoTimeout) override;
    std::unique_ptr<platform::ChildProcess> createChild(const QString& program, const QStringList& arguments,
                                                        const QString& workingDirectory = QString()) override;

    const std::vector<Call>& calls() const { return _calls; }
    // Calls of one program, in order.
    std::vector<Call> callsOf(const QString& program) const;
    void clearCalls() { _calls.clear(); }

    // The next run() of `program` returns `result` (queued in order; afterwards exit code 0 and no output).
    void queueResult(const QString& program, platform::ProcessResult result);
    // Every call for `program` throws ProcessError with `message`, as a program that is not installed.
    void failToStart(const QString& program, const QString& message = QStringLiteral("not found"));

    // Called at every run(), before its result is handed back: the moment to look at files the caller
    // prepared for the program.
    std::function<void(const Call&)> onRun;

    // The most recent child handed out by createChild(), while its owner keeps it.
    FakeChildProcess* lastChild() const { return _lastChild.data(); }

private:
    friend class FakeChildProcess;
    void _throwIfUnstartable(const QString& program) const;

    std::vector<Call> _calls;
    QHash<QString, std::deque<platform::ProcessResult>> _results;
    QHash<QString, QString> _unstartable;
    QPointer<FakeChildProcess> _lastChild;
    qint64 _nextPid = 4000;
};

}  // namespace sopora::testing
