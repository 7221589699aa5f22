#pragma once
// Opens a web address in the default browser when the system can show it; otherwise one error line goes to
// `logger` with `tag`, and nothing else happens.

#include <QString>
#include <QUrl>

namespace keystal {
class LoggerService;
}

namespace sopora {

bool openLink(const QUrl& url, keystal::LoggerService& logger, const QString& tag);

}  // namespace sopora
