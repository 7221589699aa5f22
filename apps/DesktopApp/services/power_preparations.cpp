#include "services/power_preparations.hpp"

#include "keystal/util/error_text.hpp"

#include <QCoro/QCoroSignal>

#include <exception>

namespace sopora {

PowerPreparations::PowerPreparations(OnFailure onFailure, QObject* parent)
    : QObject(parent), _onFailure(std::move(onFailure)) {}

void PowerPreparations::add(QCoro::Task<void> work) {
    ++_pending;
    // Dropped at once, it runs on by itself (a QCoro task frees itself at its end).
    static_cast<void>(_await(std::move(work), this));
}

QCoro::Task<bool> PowerPreparations::finish(std::chrono::milliseconds budget) {
    if (_pending == 0) {
        co_return true;
    }
    // The timeout's empty answer is the budget ending first.
    const auto ended = co_await qCoro(this, &PowerPreparations::allEnded, budget);
    co_return ended.has_value();
}

QCoro::Task<void> PowerPreparations::_await(QCoro::Task<void> work, QPointer<PowerPreparations> preparations) {
    QString failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    // The event may be over already: nobody waits for this piece any more.
    if (preparations.isNull()) {
        co_return;
    }
    if (!failure.isEmpty() && preparations->_onFailure) {
        preparations->_onFailure(failure);
    }
    if (--preparations->_pending == 0) {
        emit preparations->allEnded();
    }
}

}  // namespace sopora
