#pragma once
// Crash reports: not supported on the desktop, so init() only says so and nothing is ever sent.

#include <QCoro/QCoroTask>
#include <QString>

namespace keystal {

class LoggerService;

class FirebaseCrashlyticsService {
public:
    explicit FirebaseCrashlyticsService(LoggerService& logger);
    virtual ~FirebaseCrashlyticsService() = default;

    virtual QCoro::Task<void> init();

    static const QString kName;

private:
    LoggerService& _logger;
};

}  // namespace keystal
