#include "core/detached.hpp"

#include "core/error/error_handler.hpp"

#include <utility>

namespace sopora {

namespace {

QCoro::Task<void> runGuarded(QCoro::Task<void> work) {
    try {
        co_await work;
    } catch (const ContextGone&) {
        // Its owner went away; nothing is left to do and nothing went wrong.
    } catch (...) {
        ErrorHandler::instance().handleError(std::current_exception());
    }
}

}  // namespace

void startDetached(QCoro::Task<void> work) {
    // The returned task may be dropped: a QCoro task keeps running and frees itself when it finishes.
    runGuarded(std::move(work));
}

namespace {

QCoro::Task<void> discardResult(QCoro::Task<bool> task) {
    co_await task;
}

}  // namespace

void startDetached(QCoro::Task<bool> work) {
    startDetached(discardResult(std::move(work)));
}

}  // namespace sopora
