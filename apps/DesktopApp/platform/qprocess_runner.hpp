#pragma once
// ProcessRunner on QProcess: the program is looked up through PATH by QProcess itself, with no shell between.

#include "platform/process_runner.hpp"

#include <QProcess>

namespace sopora::platform {

class QProcessChild : public ChildProcess {
    Q_OBJECT

public:
    explicit QProcessChild(QObject* parent = nullptr);
    ~QProcessChild() override;

    qint64 processId() const override;
    void terminate() override;

    QProcess& process() { return _process; }

private:
    QProcess _process;
};

class QProcessRunner : public ProcessRunner {
public:
    void startDetached(const QString& program, const QStringList& arguments) override;
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                   std::chrono::milliseconds timeout = kNoTimeout) override;
    QCoro::Task<std::unique_ptr<ChildProcess>> start(QString program, QStringList arguments,
                                                     QString workingDirectory = QString()) override;
};

}  // namespace sopora::platform
