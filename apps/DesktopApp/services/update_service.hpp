#pragma once
// Tells whether a newer version of the desktop application has been published. The product's site holds the
// latest version number in a small text file; the check reads that one number and compares it with the running
// version. It never downloads or runs anything else.

#include "models/update_info.hpp"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace keystal {
class LoggerService;
}

namespace sopora {

class UpdateService {
public:
    static const QString kTag;
    // Used until init() has read the version of this build, and when the build carries none.
    static const QString kFallbackVersion;
    static constexpr std::chrono::milliseconds kTimeout{5000};
    // A version number is a few characters; anything much longer is an error page or worse.
    static constexpr qint64 kMaxBodyBytes = 256;

    using VersionSource = std::function<QString()>;

    // `versionFile` and `timeout` are the product's site and the 5 s bound unless a test points them elsewhere;
    // `buildVersion` reports the version compiled into the executable.
    UpdateService(keystal::LoggerService& logger, QString currentVersion, QUrl versionFile,
                  std::chrono::milliseconds timeout = kTimeout, VersionSource buildVersion = {});
    virtual ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    virtual QCoro::Task<void> init();

    // The published version beside the running one; nullopt when the check failed (no network, no answer within
    // the bound, a status other than 200, a redirect it may not follow, or a body that is not a version number).
    // Every outcome is logged; nothing escapes.
    virtual QCoro::Task<std::optional<UpdateInfo>> checkForUpdates();

    const QString& currentVersion() const { return _currentVersion; }
    const QUrl& versionFile() const { return _versionFile; }

    static int _compareVersions(const QString& a, const QString& b) { return compareVersions(a, b); }

    // Whether the check follows a redirect from `versionFile` (the address it was given, whatever hops came
    // between) to `target`: only to HTTPS, and only on the site's own host, on the same port, or the host with or
    // without a leading "www.". A site moving its file is followed; a hop to another site, which could then answer
    // any version number, is not.
    static bool mayFollowRedirect(const QUrl& versionFile, const QUrl& target);

private:
    QCoro::Task<std::optional<UpdateInfo>> _check();

    keystal::LoggerService& _logger;
    QString _currentVersion;
    QUrl _versionFile;
    std::chrono::milliseconds _timeout;
    VersionSource _buildVersion;
    std::unique_ptr<QNetworkAccessManager> _network;
};

}  // namespace sopora
