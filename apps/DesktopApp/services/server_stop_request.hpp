#pragma once
// The server's own stop request, sent to it on the loopback address: how a server is asked to end where the system
// cannot ask a console program by a signal, and the only way to ask one this desktop did not start.

#include <QCoro/QCoroTask>

#include <chrono>

namespace keystal {
class LoggerService;
}

namespace sopora {

class ServerStopRequest {
public:
    explicit ServerStopRequest(keystal::LoggerService& logger) : _logger(logger) {}

    // True when the request went out. `connectTimeout` bounds the wait for a port where nothing answers;
    // `linger` is how long the connection stays open afterwards, so the server reads the request before it closes.
    QCoro::Task<bool> send(int port, std::chrono::milliseconds connectTimeout, std::chrono::milliseconds linger);

private:
    keystal::LoggerService& _logger;
};

}  // namespace sopora
