/*
 * Downloads a short text, checks that it looks like a version number and compares it with the
 * running version. init settles that running version, so it should come before the first
 * checkForUpdates, which wraps _check and turns its exceptions into a logged nullopt. Inside
 * _check the redirect, size and deadline handlers share one Watch: each records a reason and
 * aborts the reply, which ends the wait, and the code after it looks at that reason before
 * anything else.
 */
#include "services/update_service.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace sopora {

namespace {

// Why a finished request gave no version; filled by the reply's watchers, read after it finished.
struct Watch {
    // Empty means that no watcher stopped the request; the reply's own status and error then
    // decide.
    QString failure;
};

// The coroutine may resume from inside a signal of the reply, where a direct delete would destroy
// the object that is still emitting. deleteLater leaves that to the event loop.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply != nullptr) {
            reply->deleteLater();
        }
    }
};

// Accepts ASCII digits only, unlike QChar::isDigit. "2.2.0" passes; "v2.2.0", "<html>" and an
// empty text do not.
bool startsWithDigit(const QString& text) {
    return !text.isEmpty() && text.front() >= QLatin1Char('0') && text.front() <= QLatin1Char('9');
}

QString withoutWww(const QString& host) {
    return host.startsWith(QLatin1String("www.")) ? host.mid(4) : host;
}

}  // namespace

bool UpdateService::mayFollowRedirect(const QUrl& versionFile, const QUrl& target) {
    if (!target.isValid() || target.scheme() != QLatin1String("https") || target.host().isEmpty()) {
        return false;
    }
    // QUrl keeps host names in lower case, so equal names compare equal.
    if (withoutWww(target.host()) != withoutWww(versionFile.host())) {
        return false;
    }
    // The port the site was asked on, where an address without one (HTTP's included) means HTTPS's own.
    const int httpsPort = 443;
    // With no port in versionFile, a target naming 443 matches, while one naming 8443 is refused.
    return target.port(httpsPort) == versionFile.port(httpsPort);
}

const QString UpdateService::kTag = QStringLiteral("UpdateService");
const QString UpdateService::kFallbackVersion = QStringLiteral("2.2.0");

UpdateService::UpdateService(keystal::LoggerService& logger, QString currentVersion, QUrl versionFile,
                             std::chrono::milliseconds timeout, VersionSource buildVersion)
    : _logger(logger),
      _currentVersion(std::move(currentVersion)),
      _versionFile(std::move(versionFile)),
      _timeout(timeout),
      _buildVersion(std::move(buildVersion)) {}

// Defined here because destroying _network needs the complete QNetworkAccessManager, which the
// header only declares.
UpdateService::~UpdateService() = default;

QCoro::Task<void> UpdateService::init() {
    // A failure to read the version reaches the start-up sequence, which logs it; the fallback stays.
    QString version = _buildVersion ? _buildVersion() : QString();
    // "0.0.0" is treated like a build that carries no version.
    if (version.isEmpty() || version == QLatin1String("0.0.0")) {
        version = kFallbackVersion;
    }
    _currentVersion = version;
    _logger.log(QStringLiteral("✅ UpdateService initialized (v") + _currentVersion + QLatin1Char(')'), kTag,
                keystal::LogLevel::success);
    co_return;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkForUpdates() {
    _logger.log(QStringLiteral("🔍 Checking for updates..."), kTag, keystal::LogLevel::info);
    QString failure;
    try {
        // Awaiting inside the try is what brings an exception from _check to the handler below.
        co_return co_await _check();
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("❌ Error checking updates: ") + failure, kTag, keystal::LogLevel::error);
    co_return std::nullopt;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::_check() {
    if (!_network) {
        _network = std::make_unique<QNetworkAccessManager>();
    }
    QNetworkRequest request(_versionFile);
    // Redirects are checked one by one below, so none can lead to a plain-HTTP address or to another site.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // A longer chain ends as an error of the reply and is thrown further down.
    request.setMaximumRedirectsAllowed(5);
    // A cached copy of the file could hide a newly published version.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(_network->get(request));
    QNetworkReply* raw = reply.get();
    // Shared with the handlers, because the reply is deleted later and its connections can outlive
    // this coroutine's locals.
    auto watch = std::make_shared<Watch>();
    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw, watch, asked = _versionFile](const QUrl& target) {
        if (mayFollowRedirect(asked, target)) {
            emit raw->redirectAllowed();
            return;
        }
        // The reason is stored before abort(), here and in the other handlers, because abort() can
        // finish the reply at once and the waiting code then reads it.
        watch->failure = target.scheme() != QLatin1String("https")
                             ? QStringLiteral("refused a redirect to the non-HTTPS address ") + target.toString()
                             : QStringLiteral("refused a redirect to another site: ") + target.toString();
        raw->abort();
    });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, watch](qint64 received, qint64 total) {
        // The total is -1 when the server announces no length, so the received bytes are checked
        // as well. An announced 257 bytes stops the download early; 256 is still allowed.
        if (received > kMaxBodyBytes || total > kMaxBodyBytes) {
            watch->failure = QStringLiteral("the version file is longer than %1 bytes").arg(kMaxBodyBytes);
            raw->abort();
        }
    });
    // One bound for the whole exchange: a site that answers slowly byte by byte ends here too.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, raw, [raw, watch, timeout = _timeout] {
        watch->failure = QStringLiteral("no answer within %1 ms").arg(timeout.count());
        raw->abort();
    });
    deadline.start(_timeout);

    if (!raw->isFinished()) {
        co_await qCoro(raw).waitForFinished();
    }
    deadline.stop();

    // Comes first because an aborted reply also carries an error of its own, which would only say
    // that the operation was cancelled.
    if (!watch->failure.isEmpty()) {
        throw std::runtime_error(watch->failure.toStdString());
    }
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports a status such as 404 as a reply error too, so testing the status first gives a
    // warning with the number instead of an exception. Without any HTTP answer the attribute is
    // invalid and the error check below takes over.
    if (status.isValid() && status.toInt() != 200) {
        _logger.log(QStringLiteral("⚠️ Failed to check updates: ") + QString::number(status.toInt()), kTag,
                    keystal::LogLevel::warning);
        co_return std::nullopt;
    }
    if (raw->error() != QNetworkReply::NoError) {
        throw std::runtime_error(raw->errorString().toStdString());
    }
    // Asking for one byte over the limit tells a body of exactly 256 bytes from a longer one,
    // whatever the progress signals reported.
    const QByteArray bytes = raw->read(kMaxBodyBytes + 1);
    if (bytes.size() > kMaxBodyBytes) {
        throw std::runtime_error(
            QStringLiteral("the version file is longer than %1 bytes").arg(kMaxBodyBytes).toStdString());
    }
    const QString body = QString::fromUtf8(bytes).trimmed();
    // A site that serves its error page with 200 must not read as "up to date".
    if (!startsWithDigit(body)) {
        throw std::runtime_error("the version file holds no version number");
    }

    // An equal or older published version counts as up to date. The info is returned in both
    // cases, so nullopt keeps meaning that the check failed.
    const bool newer = _compareVersions(body, _currentVersion) > 0;
    UpdateInfo info{.latestVersion = body, .currentVersion = _currentVersion, .hasUpdate = newer};
    if (!newer) {
        _logger.log(QStringLiteral("✅ App is up to date (v") + _currentVersion + QLatin1Char(')'), kTag,
                    keystal::LogLevel::success);
    } else {
        _logger.log(QStringLiteral("🆕 Update available: ") + _currentVersion + QStringLiteral(" → ") + body, kTag,
                    keystal::LogLevel::info);
    }
    co_return info;
}

}  // namespace sopora
