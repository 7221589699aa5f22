/*
 * Closing only sets a flag, and handlers run detached, so close() does not wait for them.
 */
#include "bloc/bloc.hpp"

namespace sopora {

BlocBase::BlocBase(QObject* parent) : QObject(parent) {}

QCoro::Task<void> BlocBase::close() {
    _closed = true;
    co_return;
}

void BlocBase::_startHandler(QCoro::Task<void> handler) {
    startDetached(std::move(handler));
}

}  // namespace sopora
