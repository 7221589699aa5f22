#include "services/supervised_server_host.hpp"

#include "core/detached.hpp"
#include "core/relay.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/util/error_text.hpp"
#include "services/auto_start_service.hpp"
#include "services/security_service.hpp"
#include "services/server_process_service.hpp"
#include "services/settings_service.hpp"
#include "sopora/protocol/neighbours.hpp"
#include "sopora/protocol/trust.hpp"

#include <QPointer>

#include <algorithm>

namespace sopora {

namespace {

const QString kTag = QStringLiteral("TcpServerService");

}  // namespace

SupervisedServerHost::SupervisedServerHost(keystal::LoggerService& logger, ServerProcessService& supervisor,
                                           StandaloneStartDependencies standalone, SecurityService& security)
    : _logger(logger), _supervisor(supervisor), _standalone(std::move(standalone)), _security(security) {
    relayUntilDisposed(&_supervisor, &ServerProcessService::statusStream, this, &ServerHost::statusStream, _disposed);
    relayUntilDisposed(&_supervisor, &ServerProcessService::logStream, this, &ServerHost::logStream, _disposed);
    connect(&_supervisor, &ServerProcessService::liveServerLine, this, &SupervisedServerHost::_notePhoneSeenInLine);
    connect(&_security, &SecurityService::changed, this, [this] {
        if (!_disposed) {
            startDetached(_writeSecurity());
        }
    });
}

QCoro::Task<void> SupervisedServerHost::init() {
    // A server found running serves the configured port until its own lines say otherwise.
    _supervisor.setPort(_settings().port());
    co_await _supervisor.init();
}

QCoro::Task<bool> SupervisedServerHost::startServer() {
    const QPointer self(this);
    QString failure;
    try {
        // The server reads its port only from its configuration file, once, when it starts.
        SettingsService& settings = _settings();
        co_await settings.syncServerConfig();
        ensureAlive(self);
        _supervisor.setPort(settings.port());
        _logger.log(QStringLiteral("🚀 Starting standalone server on port %1...").arg(settings.port()), kTag,
                    keystal::LogLevel::info);
        co_await _supervisor.startServer();
        ensureAlive(self);
        const ServerStatus status = _supervisor.status();
        _logger.log(QStringLiteral("🔍 Server status after start: ") + serverStatusText(status), kTag,
                    keystal::LogLevel::info);
        if (status == ServerStatus::running) {
            co_await _standalone.autoStart.enable();
        }
        co_return status == ServerStatus::running;
    } catch (const ContextGone&) {
        throw;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("❌ Error starting standalone server: ") + failure, kTag, keystal::LogLevel::error);
    co_return false;
}

QCoro::Task<void> SupervisedServerHost::stopServer() {
    co_await _supervisor.stopServer();
}

void SupervisedServerHost::setPort(int port) {
    _supervisor.setPort(port);
}

int SupervisedServerHost::port() const {
    return _supervisor.port();
}

int SupervisedServerHost::listeningPort() const {
    return _supervisor.listeningPort();
}

ServerStatus SupervisedServerHost::status() const {
    return _supervisor.status();
}

void SupervisedServerHost::clearLogs() {
    _supervisor.clearLogs();
}

QCoro::Task<void> SupervisedServerHost::dispose() {
    // The standalone server keeps running; only following it ends.
    co_await _supervisor.dispose();
    _disposed = true;
}

SettingsService& SupervisedServerHost::_settings() const {
    return _standalone.settings();
}

QCoro::Task<void> SupervisedServerHost::_writeSecurity() {
    QString failure;
    try {
        co_await _settings().syncServerConfig();
        co_return;
    } catch (...) {
        failure = keystal::errorText(std::current_exception());
    }
    _logger.log(QStringLiteral("❌ Error applying security settings: ") + failure, kTag, keystal::LogLevel::error);
}

void SupervisedServerHost::_notePhoneSeenInLine(const QString& line) {
    if (_disposed) {
        return;
    }
    const auto sighting = protocol::peerFromLogLine(line.toStdString());
    if (!sighting) {
        return;
    }
    // The standalone server runs on this PC, so its peers are in this PC's neighbour table too. The line is live,
    // so the address is the phone's now. The table is read only for an address not yet seen with a MAC: a phone
    // polling the status would otherwise cost a read of the whole table every time.
    const QString ip = QString::fromStdString(sighting->ip);
    const QList<SeenPhone> seen = _security.seenPhones();
    const bool macKnown = std::any_of(seen.begin(), seen.end(),
                                      [&](const SeenPhone& phone) { return phone.ip == ip && !phone.mac.isEmpty(); });
    QString mac;
    if (!macKnown && _neighbours) {
        mac = QString::fromStdString(protocol::macForIp(_neighbours(), sighting->ip).value_or(std::string()));
    }
    _security.notePhoneSeen(
        ip, mac, sighting->version ? std::optional(QString::fromStdString(*sighting->version)) : std::nullopt);
}

}  // namespace sopora
