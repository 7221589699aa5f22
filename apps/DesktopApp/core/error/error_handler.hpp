#pragma once
// Receives every error that nothing else caught: escaped asynchronous work, exceptions thrown through the
// event loop and a failed start-up. Before the start-up hands it the logger it prints to the console; after,
// it logs. It never shows anything and never ends the process.

#include <QString>

#include <exception>

namespace keystal {
class LoggerService;
}

namespace sopora {

class ErrorHandler {
public:
    static ErrorHandler& instance();

    // Never throws.
    void handleError(const std::exception_ptr& error, const QString& stackTrace = QString()) noexcept;

    void setLogger(keystal::LoggerService* logger) { _logger = logger; }
    keystal::LoggerService* logger() const { return _logger; }

private:
    keystal::LoggerService* _logger = nullptr;
};

}  // namespace sopora
