/*
 * Writes the error's text to stderr as UTF-8 and flushes at once, going through neither the logger
 * nor printLine.
 */
#include "core/error/startup_failure.hpp"

#include "keystal/util/error_text.hpp"

#include <cstdio>

namespace sopora {

void reportStartupFailure(const std::exception_ptr& error) {
    const QByteArray text = (QStringLiteral("Sopora failed to start: ") + keystal::errorText(error)).toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

}  // namespace sopora
