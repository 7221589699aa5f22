#pragma once
// The listeners' work for one power event, awaited together: the system is let go when all of it has ended or the
// budget has, whichever comes first. Work that outlives the budget runs on by itself; its end is no longer awaited.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

namespace sopora {

class PowerPreparations : public QObject {
    Q_OBJECT

public:
    // Told of a piece of work that threw, with the error's text.
    using OnFailure = std::function<void(const QString& error)>;

    explicit PowerPreparations(OnFailure onFailure, QObject* parent = nullptr);

    // Starts awaiting `work`, which is already running.
    void add(QCoro::Task<void> work);
    // Completes when every piece added has ended (true) or `budget` has passed (false).
    QCoro::Task<bool> finish(std::chrono::milliseconds budget);

    int pending() const { return _pending; }

signals:
    void allEnded();

private:
    static QCoro::Task<void> _await(QCoro::Task<void> work, QPointer<PowerPreparations> preparations);

    OnFailure _onFailure;
    int _pending = 0;
};

}  // namespace sopora
