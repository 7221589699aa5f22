#pragma once
// A ProcessRunner that starts nothing: it records every call (program and argument list) and answers with
// scripted results, so power, registry and scheduler commands can be asserted argument by argument.

#include "platform/process_runner.hpp"

#include <QHash>
#include <QPointer>

#include <deque>
#include <vector>

namespace sopora::testing {

class FakeChildProcess : public platform::ChildProcess {
    Q_OBJECT

public:
    explicit FakeChildProcess(qint64 pid, QObject* parent = nullptr);

    qint64 processId() const override { return _pid; }
    // Records the request; the test decides when (and whether) the process ends, with finish().
    void terminate() override { ++terminateRequests; }

    void emitOutput(const QByteArray& chunk) { emit standardOutputReceived(chunk); }
    void emitError(const QByteArray& chunk) { emit standardErrorReceived(chunk); }
    void finish(int exitCode) { emit exited(exitCode); }

    int terminateRequests = 0;

private:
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
    QCoro::Task<std::unique_ptr<platform::ChildProcess>> start(QString program, QStringList arguments,
                                                               QString workingDirectory = QString()) override;

    const std::vector<Call>& calls() const { return _calls; }
    // Calls of one program, in order.
    std::vector<Call> callsOf(const QString& program) const;
    void clearCalls() { _calls.clear(); }

    // The next run() of `program` returns `result` (queued in order; afterwards exit code 0 and no output).
    void queueResult(const QString& program, platform::ProcessResult result);
    // Every call for `program` throws ProcessError with `message`, as a program that is not installed.
    void failToStart(const QString& program, const QString& message = QStringLiteral("not found"));

    // The most recent process handed out by start(), while its owner keeps it.
    FakeChildProcess* lastChild() const { return _lastChild.data(); }

private:
    void _throwIfUnstartable(const QString& program) const;

    std::vector<Call> _calls;
    QHash<QString, std::deque<platform::ProcessResult>> _results;
    QHash<QString, QString> _unstartable;
    QPointer<FakeChildProcess> _lastChild;
    qint64 _nextPid = 4000;
};

}  // namespace sopora::testing
