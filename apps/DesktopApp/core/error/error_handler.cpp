/*
 * Turns a caught exception into text and hands it to the logger, or to the console while no logger
 * is set. The outer catch covers building and writing that text, since an exception leaving a
 * noexcept function would terminate the process.
 */
#include "core/error/error_handler.hpp"

#include "core/console.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"

namespace sopora {

ErrorHandler& ErrorHandler::instance() {
    static ErrorHandler handler;
    return handler;
}

void ErrorHandler::handleError(const std::exception_ptr& error, const QString& stackTrace) noexcept {
    try {
        const QString text =
            keystal::errorWithTrace(QStringLiteral("❌ Unhandled error: ") + keystal::errorText(error), stackTrace);
        if (_logger != nullptr) {
            _logger->log(text, QStringLiteral("ErrorHandler"), keystal::LogLevel::error);
        } else {
            printLine(text);
        }
    } catch (...) {
        // Reporting an error must never become a new one.
    }
}

}  // namespace sopora
