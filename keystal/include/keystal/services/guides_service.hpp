#pragma once
// Guides shown by the makers' apps. The desktop only initialises it; its caches stay empty.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <memory>

namespace keystal {

class LoggerService;

struct GuideContent {
    QString id;
    QString title;
    QString markdown;
};

class GuidesService {
public:
    explicit GuidesService(LoggerService& logger);
    virtual ~GuidesService() = default;

    virtual QCoro::Task<void> init();

private:
    LoggerService& _logger;
    QHash<QString, QString> _textCache;
    QHash<QString, std::shared_ptr<GuideContent>> _pendingLoads;
};

}  // namespace keystal
