/*
 * Records the programs the app asks for and plays back scripted outcomes in place of real
 * processes. The runner holds the shared state: the call list, the queued results and the programs
 * that must fail. Children refer back to the runner, so it must outlive them as long as they may
 * be started.
 */
#include "fake_process_runner.hpp"

namespace sopora::testing {

FakeChildProcess::FakeChildProcess(FakeProcessRunner& runner, QString program, QStringList arguments,
                                   QString workingDirectory, qint64 pid)
    : _runner(runner),
      _program(std::move(program)),
      _arguments(std::move(arguments)),
      _workingDirectory(std::move(workingDirectory)),
      _pid(pid) {}

QCoro::Task<void> FakeChildProcess::start() {
    // Recorded before the check, so a start that fails still shows up in the calls. As this is a
    // coroutine, the exception reaches the caller when it awaits the task.
    _runner._calls.push_back({FakeProcessRunner::Kind::start, _program, _arguments, _workingDirectory});
    _runner._throwIfUnstartable(_program);
    started = true;
    co_return;
}

void FakeProcessRunner::startDetached(const QString& program, const QStringList& arguments) {
    _calls.push_back({Kind::detached, program, arguments, QString()});
    _throwIfUnstartable(program);
}

QCoro::Task<platform::ProcessResult> FakeProcessRunner::run(QString program, QStringList arguments,
                                                            std::chrono::milliseconds timeout) {
    Q_UNUSED(timeout);
    _calls.push_back({Kind::run, program, arguments, QString()});
    _throwIfUnstartable(program);
    if (onRun) {
        // The reference points into _calls, so the callback must not make or clear calls while it
        // still uses it.
        onRun(_calls.back());
    }
    platform::ProcessResult result;
    // Looked up after onRun, so the callback can still queue the result for this very run. With
    // two results queued, the third run gets a default one.
    auto it = _results.find(program);
    if (it != _results.end() && !it->empty()) {
        result = std::move(it->front());
        it->pop_front();
    }
    co_return result;
}

std::unique_ptr<platform::ChildProcess> FakeProcessRunner::createChild(const QString& program,
                                                                       const QStringList& arguments,
                                                                       const QString& workingDirectory) {
    // Creating a child records nothing; its start() does. Process ids count up from 4000, so two
    // children of one runner differ.
    auto child = std::make_unique<FakeChildProcess>(*this, program, arguments, workingDirectory, _nextPid++);
    _lastChild = child.get();
    return child;
}

std::vector<FakeProcessRunner::Call> FakeProcessRunner::callsOf(const QString& program) const {
    std::vector<Call> found;
    for (const Call& call : _calls) {
        if (call.program == program) {
            found.push_back(call);
        }
    }
    return found;
}

void FakeProcessRunner::queueResult(const QString& program, platform::ProcessResult result) {
    _results[program].push_back(std::move(result));
}

void FakeProcessRunner::failToStart(const QString& program, const QString& message) {
    _unstartable.insert(program, message);
}

void FakeProcessRunner::_throwIfUnstartable(const QString& program) const {
    const auto it = _unstartable.constFind(program);
    if (it != _unstartable.cend()) {
        // Both values go into one arg() call, so a "%2" inside a program name is not replaced.
        throw platform::ProcessError(QStringLiteral("Cannot start %1: %2").arg(program, *it).toStdString());
    }
}

}  // namespace sopora::testing
