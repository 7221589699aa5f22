/*
 * Declares the QProcess-backed runner and the child object it hands out. A runner keeps no state
 * between calls: run() and startDetached() use a QProcess of their own, while each QProcessChild
 * owns one for its whole life.
 */
#pragma once
// ProcessRunner on QProcess: a bare program name is looked up through PATH alone, with no shell between.

#include "platform/process_runner.hpp"

#include <QProcess>

namespace sopora::platform {

class QProcessChild : public ChildProcess {
    Q_OBJECT

public:
    QProcessChild(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                  QObject* parent = nullptr);
    ~QProcessChild() override;

    QCoro::Task<void> start() override;
    qint64 processId() const override;
    void terminate() override;
    bool terminateAsks() const override;
    void kill() override;

private:
    // Destroyed after the destructor's body, which has by then disconnected it and killed a
    // program still running.
    QProcess _process;
};

class QProcessRunner : public ProcessRunner {
public:
    void startDetached(const QString& program, const QStringList& arguments) override;
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                   std::chrono::milliseconds timeout = kNoTimeout) override;
    std::unique_ptr<ChildProcess> createChild(const QString& program, const QStringList& arguments,
                                              const QString& workingDirectory = QString()) override;
};

}  // namespace sopora::platform
