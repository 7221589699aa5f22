#pragma once
// Remote configuration: not available on the desktop; every question gets the empty text and a warning.

#include <QCoro/QCoroTask>
#include <QString>

namespace keystal {

class LoggerService;

class RemoteConfigService {
public:
    explicit RemoteConfigService(LoggerService& logger);
    virtual ~RemoteConfigService() = default;

    virtual QCoro::Task<void> init();
    QString getString(const QString& key);

private:
    LoggerService& _logger;
};

}  // namespace keystal
