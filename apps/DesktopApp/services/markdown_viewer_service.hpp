#pragma once
// Shows guide texts in the makers' other apps. The desktop registers it with its dependencies but calls none of
// its operations.

#include <QHash>
#include <QString>

namespace keystal {
class GuidesService;
class LoggerService;
}  // namespace keystal

namespace sopora {

class MarkdownViewerService {
public:
    MarkdownViewerService(keystal::LoggerService& logger, keystal::GuidesService& guides);

private:
    [[maybe_unused]] keystal::LoggerService& _logger;
    [[maybe_unused]] keystal::GuidesService& _guides;
    QHash<QString, QString> _cache;
};

}  // namespace sopora
