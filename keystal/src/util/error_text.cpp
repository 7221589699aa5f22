/*
 * Turns exceptions into message text, with a fixed "Unknown error" for a null pointer or a thrown
 * type outside std::exception.
 */
#include "keystal/util/error_text.hpp"

namespace keystal {

QString errorText(const std::exception_ptr& error) {
    if (!error) {
        return QStringLiteral("Unknown error");
    }
    try {
        // The type behind an exception_ptr can only be examined by rethrowing and catching it.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString errorWithTrace(const QString& message, const QString& stackTrace) {
    if (stackTrace.isEmpty()) {
        return message;
    }
    return message + QLatin1Char('\n') + stackTrace;
}

}  // namespace keystal
