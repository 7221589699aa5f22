#pragma once
// The MQTT link to Home Assistant, off until the user switches it on, in either operation mode. While on it keeps
// one connection to the broker: it announces the PC through Home Assistant's discovery, keeps "online" on the
// availability topic (the broker publishes the last will "offline" when the app goes without a goodbye), reports the
// last power action and takes button presses as commands. A command passes the same gate as a phone's: test mode,
// the grace period with its cancel, the same power programs and the same on-screen line, naming Home Assistant.
//
// Faults: a broker that cannot be reached (at start or after it went away) is tried again with a back-off that
// doubles up to a bound, each pause drawn between its half and its whole so that PCs that lost the same broker do
// not come back in step; a refused password or certificate is reported once and not retried until the settings
// change. The password is read from the keychain once while the link runs, not at every attempt; a keychain that
// cannot store it or keeps failing to give it leaves the link failed until the user saves again. Switched off, the link
// removes its discovery messages and keeps nothing running: no connection, no timer.

#include "models/mqtt_settings.hpp"
#include "services/mqtt/home_assistant_discovery.hpp"
#include "services/mqtt/mqtt_client.hpp"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace keystal {
class LoggerService;
class PreferenceStore;
}  // namespace keystal

namespace sopora {

class PowerGate;
class SecurityService;
class WakeCheckService;

enum class MqttLinkStatus {
    off,
    connecting,
    connected,
    // Waiting for the next attempt after the broker could not be reached or went away.
    retrying,
    // Refused for good until the settings change.
    refusedCredentials,
    refusedCertificate,
    // The settings cannot be used (no host, a plain line without the choice, the keychain failed, ...).
    failed,
};

// The outcome of a connection test, for the settings dialog.
struct MqttTestResult {
    bool ok = false;
    MqttLinkStatus status = MqttLinkStatus::failed;
    // What went wrong, in English, without secrets; empty on success.
    QString detail{};
};

class MqttLinkService : public QObject {
    Q_OBJECT

public:
    struct Timing {
        std::chrono::milliseconds firstRetry{2000};
        std::chrono::milliseconds maxRetry{std::chrono::minutes(2)};
        std::chrono::seconds keepAlive{60};
        std::chrono::milliseconds testTimeout{std::chrono::seconds(10)};
    };

    // A command payload larger than this is dropped unread: the longest command is a few bytes.
    static constexpr qsizetype kMaxCommandBytes = 64;

    // The keychain entry of the broker password.
    static const QString kPasswordKey;
    // The install's id in the settings: the node id of its topics, unique ids, device identifier and client id.
    static const QString kNodeIdKey;

    // `defaultDeviceName`: what Home Assistant shows when the user named nothing (the PC's name).
    // `wakeCheck`: its report is the "Wake from network" sensor, and its MAC goes into the device block.
    MqttLinkService(keystal::LoggerService& logger, keystal::PreferenceStore& prefs, SecurityService& security,
                    PowerGate& powerGate, WakeCheckService& wakeCheck, QString defaultDeviceName, QString version,
                    Timing timing);
    MqttLinkService(keystal::LoggerService& logger, keystal::PreferenceStore& prefs, SecurityService& security,
                    PowerGate& powerGate, WakeCheckService& wakeCheck, QString defaultDeviceName, QString version);
    ~MqttLinkService() override;

    // Connects when the stored settings have the link on; does nothing otherwise.
    QCoro::Task<void> init();

    MqttSettings settings() const;
    QString defaultDeviceName() const { return _defaultDeviceName; }
    // The name Home Assistant shows: the stored one, else the PC's.
    QString deviceName() const;
    // The install's node id, made and stored on first use: 12 random hex digits. A link set up before there was
    // one keeps the node id it had (made of the name), so Home Assistant keeps its entities, unless that was the
    // bare "pc" every name without Latin letters became.
    QString nodeId();
    MqttLinkStatus status() const { return _status; }
    // Why the link is in that status, in English; empty when there is nothing to say.
    QString statusDetail() const { return _statusDetail; }

    // Stores the settings (the password, when given, in the keychain alone; nullopt keeps the stored one) and
    // restarts the link with them. `done` reports whether they were stored.
    void apply(const MqttSettings& settings, std::optional<QString> password,
               std::function<void(bool stored, QString error)> done = {});
    // One connection with these values (the stored password when `password` is nullopt), reported and closed.
    void testConnection(const MqttSettings& settings, std::optional<QString> password,
                        std::function<void(const MqttTestResult&)> done);

    // Says goodbye to the broker ("offline", then a clean disconnect); called when the app quits.
    void shutdown();

    // The pause before the pending attempt; zero when none is pending.
    std::chrono::milliseconds retryDelay() const;

    // Nothing runs: no client, no retry timer, no connection test.
    bool isIdle() const { return !_client && !_retryTimer && !_testClient; }

signals:
    void statusChanged();
    // A line for the on-screen log.
    void logLine(const QString& line);

private:
    void _start();
    void _stop(bool removeDiscovery);
    void _connectWithPassword(const QString& password);
    void _onConnected();
    void _onFailed(MqttFailure failure, const QString& detail);
    void _onMessage(const QString& topic, const QByteArray& payload, int messageId, bool retained);
    void _onMessageDropped(const QString& topic, qsizetype payloadSize);
    void _onActionStarted(protocol::PowerAction action, const QString& sender);
    // The wake sensor's state, and the discovery again when the adapter's MAC changed; nothing while unconnected.
    void _publishWake();
    void _scheduleRetry(const QString& detail);
    void _setStatus(MqttLinkStatus status, const QString& detail = QString());
    void _log(const QString& message, bool error = false);
    void _logOnce(const QByteArray& kind, const QString& message);
    MqttEndpoint _endpoint(const MqttSettings& settings, const QString& password);
    void _storeSettings(const MqttSettings& settings);
    QStringList _retainedTopics() const;
    void _storeRetainedTopics(const QStringList& topics);

    keystal::LoggerService& _logger;
    keystal::PreferenceStore& _prefs;
    SecurityService& _security;
    PowerGate& _powerGate;
    WakeCheckService& _wakeCheck;
    QString _defaultDeviceName;
    QString _version;
    Timing _timing;

    MqttLinkStatus _status = MqttLinkStatus::off;
    QString _statusDetail;
    // Only while the link is on (or saying goodbye).
    std::unique_ptr<MqttClient> _client;
    std::unique_ptr<QTimer> _retryTimer;
    std::chrono::milliseconds _nextRetry{0};
    std::optional<HomeAssistantDiscovery> _discovery;
    // Incremented by every start and stop: a keychain answer for an earlier one is dropped.
    int _generation = 0;
    // Kinds of unexpected messages already logged once.
    QSet<QByteArray> _loggedKinds;
    // The broker password while the link runs (read once, or given by apply()); nullopt until read.
    std::optional<QString> _password;
    // Keychain reads that failed in a row; a few are retried (a keychain still locked at log-on), then the link waits.
    int _keychainFailures = 0;
    // The message id of the last command on this connection: the same id again is the same delivery.
    int _lastCommandId = 0;
    std::unique_ptr<MqttClient> _testClient;
};

}  // namespace sopora
