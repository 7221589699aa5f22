/*
 * Keeps one MQTT connection to a broker as the stored settings ask, announces the PC over it and
 * turns incoming payloads into requests to the power gate. A start reads the settings, gets the
 * password from memory or the keychain and opens the client; the client's signals then drive the
 * rest, either publishing and listening or scheduling another start. Saving settings runs a stop
 * before the next start, and a generation counter raised by both lets late keychain answers be
 * recognised and dropped. The discovery object exists from a start that passes the settings check
 * until the next stop, so handlers that may run outside that span check it first. A connection
 * test uses a client of its own and leaves the link's status alone.
 */
#include "services/mqtt_link_service.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "platform/secret_store.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "services/wake_check_service.hpp"
#include "sopora/protocol/protocol.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace sopora {

namespace {

const QString kTag = QStringLiteral("MqttLinkService");

// Renaming one of these keys makes settings() fall back to its default on an existing install. The
// host key also tells nodeId() whether a link was set up before.
const QString kEnabledKey = QStringLiteral("mqtt_enabled");
const QString kHostKey = QStringLiteral("mqtt_host");
const QString kPortKey = QStringLiteral("mqtt_port");
const QString kTlsKey = QStringLiteral("mqtt_tls");
const QString kCaFileKey = QStringLiteral("mqtt_ca_file");
const QString kUserKey = QStringLiteral("mqtt_user");
const QString kDeviceNameKey = QStringLiteral("mqtt_device_name");
const QString kAllowPlainKey = QStringLiteral("mqtt_allow_plain");
const QString kDiscoveryPrefixKey = QStringLiteral("mqtt_discovery_prefix");
// The retained topics last published and not yet removed, one a line: what a later connection must clear when the
// link was renamed, moved to another prefix or switched off while the broker could not be reached.
const QString kRetainedTopicsKey = QStringLiteral("mqtt_retained_topics");

// Unexpected messages are logged once per kind; a broker that sends endless new kinds stops being logged here.
constexpr qsizetype kMaxLoggedKinds = 64;
// Topics and payloads are cut to this length before they become part of a kind. With the limit
// above, the set of logged kinds stays at 64 short entries whatever a broker sends; two topics
// that differ only after byte 64 count as one kind.
constexpr qsizetype kMaxKindBytes = 64;
// Failed keychain reads in a row before the link stops asking and waits for the user.
constexpr int kMaxKeychainFailures = 3;

// Every key without a branch here is described as the plain connection problem, so a new key from
// MqttSettings::problem() needs a branch of its own.
QString describeProblem(const QString& key) {
    if (key == QStringLiteral("mqtt.problem_no_host")) {
        return QStringLiteral("no broker host is set");
    }
    if (key == QStringLiteral("mqtt.problem_port")) {
        return QStringLiteral("the broker port is out of range");
    }
    return QStringLiteral("a plain connection to another machine was not chosen explicitly");
}

QString where(const MqttSettings& settings) {
    return QStringLiteral("%1:%2").arg(settings.host.trimmed()).arg(settings.port);
}

}  // namespace

const QString MqttLinkService::kPasswordKey = QStringLiteral("mqtt_password");
const QString MqttLinkService::kNodeIdKey = QStringLiteral("mqtt_node_id");

// Runs with the default Timing: a first retry step of 2 s, steps of at most 2 minutes and a
// keep-alive of 60 s.
MqttLinkService::MqttLinkService(keystal::LoggerService& logger, keystal::PreferenceStore& prefs,
                                 SecurityService& security, PowerGate& powerGate, WakeCheckService& wakeCheck,
                                 QString defaultDeviceName, QString version)
    : MqttLinkService(logger, prefs, security, powerGate, wakeCheck, std::move(defaultDeviceName), std::move(version),
                      Timing{}) {}

MqttLinkService::MqttLinkService(keystal::LoggerService& logger, keystal::PreferenceStore& prefs,
                                 SecurityService& security, PowerGate& powerGate, WakeCheckService& wakeCheck,
                                 QString defaultDeviceName, QString version, Timing timing)
    : _logger(logger),
      _prefs(prefs),
      _security(security),
      _powerGate(powerGate),
      _wakeCheck(wakeCheck),
      _defaultDeviceName(std::move(defaultDeviceName)),
      _version(std::move(version)),
      _timing(timing) {
    // Connected once for the life of the service, not for each connection. Both handlers return
    // early while the link is not connected, so signals that arrive with the link off do nothing.
    connect(&_powerGate, &PowerGate::actionStarted, this, &MqttLinkService::_onActionStarted);
    connect(&_wakeCheck, &WakeCheckService::reportChanged, this, &MqttLinkService::_publishWake);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &MqttLinkService::shutdown);
    }
}

// Usually aboutToQuit has already run shutdown() by now. Running it again does no harm: the
// pointers it tests were emptied the first time.
MqttLinkService::~MqttLinkService() {
    shutdown();
}

// Has nothing to wait for and finishes without suspending. The state it logs is the stored switch,
// not whether a connection came up; that is reported through the status.
QCoro::Task<void> MqttLinkService::init() {
    if (settings().enabled) {
        _start();
    }
    _logger.log(QStringLiteral("✅ MqttLinkService initialized (link %1)")
                    .arg(settings().enabled ? QStringLiteral("on") : QStringLiteral("off")),
                kTag, keystal::LogLevel::success);
    co_return;
}

// Reads the store at every call and caches nothing, so each caller after _storeSettings() sees the
// new values. With nothing stored the link is off, TLS is on and a plain connection is not
// allowed.
MqttSettings MqttLinkService::settings() const {
    MqttSettings settings;
    settings.enabled = _prefs.getBool(kEnabledKey).value_or(false);
    settings.host = _prefs.getString(kHostKey).value_or(QString());
    settings.port = _prefs.getInt(kPortKey).value_or(MqttSettings::kTlsPort);
    settings.tls = _prefs.getBool(kTlsKey).value_or(true);
    settings.caFile = _prefs.getString(kCaFileKey).value_or(QString());
    settings.user = _prefs.getString(kUserKey).value_or(QString());
    settings.deviceName = _prefs.getString(kDeviceNameKey).value_or(QString());
    settings.allowPlain = _prefs.getBool(kAllowPlainKey).value_or(false);
    settings.discoveryPrefix = _prefs.getString(kDiscoveryPrefixKey).value_or(QString());
    return settings;
}

QString MqttLinkService::deviceName() const {
    const QString stored = settings().deviceName.trimmed();
    return stored.isEmpty() ? _defaultDeviceName : stored;
}

QString MqttLinkService::nodeId() {
    const QString stored = _prefs.getString(kNodeIdKey).value_or(QString());
    if (!stored.isEmpty()) {
        return stored;
    }
    // A stored host is the sign of an earlier setup, which is why apply() must call this before it
    // writes the new host. Host empty: a random id. Host set and the name gives something other
    // than "pc": that name-based id is kept. Host set but the name gives "pc": a random id again.
    const bool setUpBefore = !_prefs.getString(kHostKey).value_or(QString()).isEmpty();
    const QString legacy = HomeAssistantDiscovery::nodeIdFor(deviceName());
    // Id128 writes the UUID as 32 hex digits without dashes. The first 12 come before the digit
    // that holds the UUID version, so all of them are random.
    const QString id =
        setUpBefore && legacy != QStringLiteral("pc") ? legacy : QUuid::createUuid().toString(QUuid::Id128).left(12);
    try {
        _prefs.setString(kNodeIdKey, id);
    } catch (const keystal::PreferenceStoreError& error) {
        // The link still works this session; the next start makes another id and Home Assistant a new device.
        _log(QStringLiteral("Could not store the MQTT node id: %1").arg(QString::fromUtf8(error.what())), true);
    }
    return id;
}

// Surrounding spaces are cut from the host, file, device name and prefix but not from the user
// name, where they may be part of the credential. The password is not written here; apply() hands
// it to the keychain. A PreferenceStoreError goes up to apply().
void MqttLinkService::_storeSettings(const MqttSettings& settings) {
    _prefs.setBool(kEnabledKey, settings.enabled);
    _prefs.setString(kHostKey, settings.host.trimmed());
    _prefs.setInt(kPortKey, settings.port);
    _prefs.setBool(kTlsKey, settings.tls);
    _prefs.setString(kCaFileKey, settings.caFile.trimmed());
    _prefs.setString(kUserKey, settings.user);
    _prefs.setString(kDeviceNameKey, settings.deviceName.trimmed());
    _prefs.setBool(kAllowPlainKey, settings.allowPlain);
    _prefs.setString(kDiscoveryPrefixKey, settings.discoveryPrefix.trimmed());
}

// Works in a fixed order: node id, settings, stop, password, start. Without a new password `done`
// is called before this returns; with one, it is called from the keychain's answer.
void MqttLinkService::apply(const MqttSettings& newSettings, std::optional<QString> password,
                            std::function<void(bool, QString)> done) {
    // Made before the new settings are stored, so a first setup is not taken for one of an earlier version.
    nodeId();
    try {
        _storeSettings(newSettings);
    } catch (const keystal::PreferenceStoreError& error) {
        // Returns before _stop(), so a link that is running keeps its connection when the settings
        // cannot be stored.
        _log(QStringLiteral("Could not store the MQTT settings: %1").arg(QString::fromUtf8(error.what())), true);
        if (done) {
            done(false, QString::fromUtf8(error.what()));
        }
        return;
    }
    // Home Assistant forgets the device when the link goes off; a new name is the same device, announced again.
    _stop(!newSettings.enabled);
    _log(QStringLiteral("MQTT link settings stored (link %1)")
             .arg(newSettings.enabled ? QStringLiteral("on") : QStringLiteral("off")));
    // Runs after _stop(), which sets no status itself, hence the explicit off for a disabled link.
    // `done` comes last, so the caller already finds the status the restart led to.
    const auto restart = [this, done](bool stored, const QString& error) {
        if (settings().enabled) {
            _start();
        } else {
            _setStatus(MqttLinkStatus::off);
        }
        if (done) {
            done(stored, error);
        }
    };
    // No new password means the stored one stays. _stop() has cleared the copy in memory, so
    // _start() reads it from the keychain again if a user name is set.
    if (!password) {
        restart(true, QString());
        return;
    }
    const QPointer self(this);
    // Taken after _stop() has raised the counter, so a later start or stop makes it differ.
    // Example: this save holds 5, a second save raises the counter to 6, and the first answer then
    // only reports its own result without restarting anything.
    const int generation = _generation;
    auto onStored = [self, generation, restart, password = *password, done](const platform::SecretResult& result) {
        if (!self) {
            return;
        }
        if (generation != self->_generation) {
            // Saved again (or stopped) meanwhile: that later save decides what the link does.
            if (done) {
                done(result.ok, result.error);
            }
            return;
        }
        if (!result.ok) {
            // Retrying would only read a password that is not there: the link waits for the user to save again.
            const QString line = QStringLiteral(
                                     "[MQTT] The keychain could not store the password (%1); the link "
                                     "waits until the settings are saved again")
                                     .arg(result.error);
            self->_log(line, true);
            emit self->logLine(line);
            self->_setStatus(MqttLinkStatus::failed,
                             QStringLiteral("the keychain could not store the password: %1").arg(result.error));
            if (done) {
                done(false, result.error);
            }
            return;
        }
        // Kept before the restart so that _start() finds it in memory and does not ask the
        // keychain for what was just written.
        self->_password = password;
        restart(true, QString());
    };
    // An empty password removes the keychain entry instead of storing an empty one. Both paths
    // share the same answer handler, so the link restarts only once the keychain has confirmed.
    if (password->isEmpty()) {
        platform::SecretStore::current().remove(kPasswordKey, std::move(onStored));
    } else {
        platform::SecretStore::current().write(kPasswordKey, *password, std::move(onStored));
    }
}

// Reached from init(), from apply() and from the retry timer. It leaves _nextRetry and
// _keychainFailures as they are, so a run of failed attempts keeps counting across starts.
void MqttLinkService::_start() {
    ++_generation;
    const MqttSettings current = settings();
    if (!current.enabled) {
        _setStatus(MqttLinkStatus::off);
        return;
    }
    // Another attempt with the same settings would fail the same way, so no retry is scheduled;
    // the link waits for the next apply().
    if (const auto problem = current.problem()) {
        const QString text = describeProblem(*problem);
        _log(QStringLiteral("MQTT link not started: %1").arg(text), true);
        _setStatus(MqttLinkStatus::failed, text);
        return;
    }
    // Must be in place before the client opens, because _onConnected() uses it without a check. It
    // is rebuilt at each start with the current name and prefix, so the MAC has to be set on it
    // again after connecting.
    _discovery.emplace(nodeId(), deviceName(), _version, current.effectiveDiscoveryPrefix());
    _setStatus(MqttLinkStatus::connecting);
    // Without a user name the password has no use, so the keychain is not asked at all.
    if (current.user.isEmpty()) {
        _connectWithPassword(QString());
        return;
    }
    // Retries come through here: after one good read the keychain is left alone until _stop()
    // clears the copy.
    if (_password) {
        _connectWithPassword(*_password);
        return;
    }
    const QPointer self(this);
    const int generation = _generation;
    platform::SecretStore::current().read(kPasswordKey, [self, generation](const platform::SecretResult& result) {
        if (!self || generation != self->_generation) {
            return;
        }
        if (!result.ok) {
            self->_log(QStringLiteral("The keychain did not give the MQTT password: %1").arg(result.error), true);
            // A keychain still locked at log-on may answer a little later; one that keeps failing will not.
            if (++self->_keychainFailures < kMaxKeychainFailures) {
                // The first and second failure in a row lead here, and the retry calls _start(),
                // which reads again. The third takes the other branch and ends the attempts. A
                // good read or a _stop() sets the count back to zero.
                self->_scheduleRetry(QStringLiteral("the keychain did not answer"));
            } else {
                self->_setStatus(MqttLinkStatus::failed,
                                 QStringLiteral("the keychain did not give the password: %1").arg(result.error));
            }
            return;
        }
        self->_keychainFailures = 0;
        // A successful answer without a value counts as an empty password and is remembered too,
        // so later attempts do not ask again.
        self->_password = result.value.value_or(QString());
        self->_connectWithPassword(*self->_password);
    });
}

// Shared by the link and the connection test. It builds its own discovery object because
// _discovery is empty when a test runs with the link off. The client id follows the node id:
// a1b2c3d4e5f6 gives sopora-a1b2c3d4e5f6.
MqttEndpoint MqttLinkService::_endpoint(const MqttSettings& settings, const QString& password) {
    const HomeAssistantDiscovery discovery(nodeId(), deviceName(), _version);
    return MqttEndpoint{
        .host = settings.host.trimmed(),
        .port = settings.port,
        .tls = settings.tls,
        .caFile = settings.caFile.trimmed(),
        .user = settings.user,
        .password = password,
        .clientId = QStringLiteral("sopora-") + discovery.nodeId(),
        .keepAlive = _timing.keepAlive,
        .willTopic = discovery.availabilityTopic(),
        .willPayload = QByteArray(HomeAssistantDiscovery::kOffline),
        .maxPayload = kMaxCommandBytes,
    };
}

void MqttLinkService::_connectWithPassword(const QString& password) {
    // One client serves all attempts until _stop() gives it up. Its signals are connected only on
    // creation; connecting them at every retry would run each handler several times for one event.
    if (!_client) {
        _client = std::make_unique<MqttClient>();
        connect(_client.get(), &MqttClient::connected, this, &MqttLinkService::_onConnected);
        connect(_client.get(), &MqttClient::failed, this, &MqttLinkService::_onFailed);
        connect(_client.get(), &MqttClient::messageReceived, this, &MqttLinkService::_onMessage);
        connect(_client.get(), &MqttClient::messageDropped, this, &MqttLinkService::_onMessageDropped);
    }
    _setStatus(MqttLinkStatus::connecting);
    QString error;
    // A false return ends in the failed status without a retry. Failures that come through the
    // client's failed signal go to _onFailed() instead, which can schedule one.
    if (!_client->open(_endpoint(settings(), password), &error)) {
        _log(QStringLiteral("MQTT link not started: %1").arg(error), true);
        _setStatus(MqttLinkStatus::failed, error);
    }
}

// Runs at every connection, also after a retry. Resetting the step here makes the next outage
// begin with the short pause again. The connected status is set last, after everything has been
// handed to the client.
void MqttLinkService::_onConnected() {
    _nextRetry = std::chrono::milliseconds(0);
    _retryTimer.reset();
    // Message ids belong to one connection.
    _lastCommandId = 0;
    // With QoS 1 the broker may deliver a command more than once, which is why _onMessage()
    // compares message ids.
    _client->subscribe(_discovery->commandTopic(), 1);
    // Set before configMessages() below builds the announcement, so that it can name the adapter.
    if (const std::optional<wake::Report>& report = _wakeCheck.report()) {
        _discovery->setMac(QString::fromStdString(report->facts.mac));
    }
    // What an earlier name or prefix left on the broker goes first, also when it changed while unconnected.
    const QStringList current = _discovery->retainedTopics();
    // An empty retained payload makes the broker delete what it holds for that topic. Example:
    // with A and B stored and B and C current, A is cleared, B is left to be overwritten below,
    // and C is new.
    for (const QString& topic : _retainedTopics()) {
        if (!current.contains(topic)) {
            _client->publish(topic, QByteArray(), true);
        }
    }
    // Stored before the messages go out. If the app ends in between, the list names topics that
    // may not exist yet, and clearing those later is harmless; the other order could leave topics
    // nobody remembers.
    _storeRetainedTopics(current);
    for (const MqttMessage& message : _discovery->configMessages()) {
        _client->publish(message.topic, message.payload, true);
    }
    // Retained, so Home Assistant also gets it when it subscribes later, for instance after its
    // own restart. It replaces the retained "offline" that a stop leaves behind.
    _client->publish(_discovery->availabilityTopic(), HomeAssistantDiscovery::kOnline, true);
    _publishWake();
    const QString line = QStringLiteral("[MQTT] Connected to %1 as \"%2\"").arg(where(settings()), deviceName());
    _log(line);
    emit logLine(line);
    _setStatus(MqttLinkStatus::connected);
}

// Refused credentials and certificates return before _scheduleRetry(), since the same values would
// be refused again. The other failures are retried. Only a lost connection is also shown on
// screen; repeated unreachable attempts go to the log alone.
void MqttLinkService::_onFailed(MqttFailure failure, const QString& detail) {
    const QString broker = where(settings());
    switch (failure) {
        case MqttFailure::refusedCredentials: {
            const QString line = QStringLiteral(
                                     "[MQTT] %1 refused the user name or password; not trying again until the settings "
                                     "change")
                                     .arg(broker);
            _log(line, true);
            emit logLine(line);
            _setStatus(MqttLinkStatus::refusedCredentials, detail);
            return;
        }
        case MqttFailure::tlsVerification: {
            const QString line =
                QStringLiteral(
                    "[MQTT] The certificate of %1 is not trusted (%2); not connecting until the settings "
                    "change")
                    .arg(broker, detail);
            _log(line, true);
            emit logLine(line);
            _setStatus(MqttLinkStatus::refusedCertificate, detail);
            return;
        }
        case MqttFailure::lost: {
            const QString line = QStringLiteral("[MQTT] Connection to %1 lost (%2)").arg(broker, detail);
            _log(line, true);
            emit logLine(line);
            break;
        }
        default:
            _log(QStringLiteral("MQTT broker %1 not reachable: %2").arg(broker, detail), true);
            break;
    }
    _scheduleRetry(detail);
}

void MqttLinkService::_scheduleRetry(const QString& detail) {
    // Steps with the default timing are 2, 4, 8, 16, 32 and 64 s, then 120 s, because 128 is above
    // the bound. Failed keychain reads use the same steps.
    _nextRetry = _nextRetry.count() == 0 ? _timing.firstRetry : std::min(_nextRetry * 2, _timing.maxRetry);
    if (!_retryTimer) {
        _retryTimer = std::make_unique<QTimer>();
        _retryTimer->setSingleShot(true);
        connect(_retryTimer.get(), &QTimer::timeout, this, [this] {
            // Deleted here, not from inside its own signal.
            _retryTimer.release()->deleteLater();
            _start();
        });
    }
    // Between half the step and the whole of it.
    const auto half = static_cast<qint64>(_nextRetry.count() / 2);
    // bounded() excludes its upper limit, hence the + 1. For a step of 2000 ms, half is 1000 and
    // the delay lies between 1000 and 2000 ms, both included.
    const auto delay = std::chrono::milliseconds(half + QRandomGenerator::global()->bounded(half + 1));
    _retryTimer->start(delay);
    // Whole seconds, rounded down: 1900 ms is logged as 1 s, and so is anything below one second.
    _log(QStringLiteral("MQTT link: next attempt in %1 s").arg(std::max<qint64>(1, delay.count() / 1000)));
    _setStatus(MqttLinkStatus::retrying, detail);
}

// Skipping empty parts matters for an empty stored value: a plain split would return one empty
// topic, and the callers would publish to it.
QStringList MqttLinkService::_retainedTopics() const {
    return _prefs.getString(kRetainedTopicsKey).value_or(QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A failed write is only logged and the link goes on. The stored list can then lag behind what the
// broker holds, which _stop() allows for by adding the current topics.
void MqttLinkService::_storeRetainedTopics(const QStringList& topics) {
    try {
        _prefs.setString(kRetainedTopicsKey, topics.join(QLatin1Char('\n')));
    } catch (const keystal::PreferenceStoreError& error) {
        _log(QStringLiteral("Could not store the MQTT link's retained topics: %1").arg(QString::fromUtf8(error.what())),
             true);
    }
}

// Gives the whole pause that was drawn for the pending attempt, not the time that is left of it.
std::chrono::milliseconds MqttLinkService::retryDelay() const {
    return _retryTimer && _retryTimer->isActive() ? std::chrono::milliseconds(_retryTimer->interval())
                                                  : std::chrono::milliseconds(0);
}

// Ends the connection and forgets everything tied to it, including the password in memory. The
// status is left to the caller. Without a connection nothing can be removed from the broker, so
// the stored topic list stays for the next _onConnected() to work from.
void MqttLinkService::_stop(bool removeDiscovery) {
    ++_generation;
    _password.reset();
    _keychainFailures = 0;
    _retryTimer.reset();
    _nextRetry = std::chrono::milliseconds(0);
    if (_client && _client->isConnected() && _discovery) {
        if (removeDiscovery) {
            // Joins the stored topics with the current ones without duplicates: A and B stored, B
            // and C current gives A, B, C. Each is then cleared once.
            QStringList topics = _retainedTopics();
            for (const QString& topic : _discovery->retainedTopics()) {
                if (!topics.contains(topic)) {
                    topics << topic;
                }
            }
            for (const QString& topic : topics) {
                _client->publish(topic, QByteArray(), true);
            }
            _storeRetainedTopics({});
            _log(QStringLiteral("MQTT link: Home Assistant's discovery messages removed"));
        }
        // Sent explicitly because a broker discards the last will on a clean disconnect. It has to
        // come before the client is closed and _discovery is reset.
        _client->publish(_discovery->availabilityTopic(), HomeAssistantDiscovery::kOffline, true);
    }
    if (_client) {
        _client->close();
        // Not from inside one of its own signals.
        _client.release()->deleteLater();
    }
    _discovery.reset();
    _lastCommandId = 0;
}

// Keeps the discovery messages, so Home Assistant goes on listing the device, as offline, until
// the app is back. The stored switch is not touched, and the next init() connects again.
void MqttLinkService::shutdown() {
    if (_client || _retryTimer) {
        _stop(false);
        _setStatus(MqttLinkStatus::off);
    }
    if (_testClient) {
        _testClient->close();
        _testClient.release()->deleteLater();
    }
}

void MqttLinkService::_onMessageDropped(const QString& topic, qsizetype payloadSize) {
    if (!_discovery || topic != _discovery->commandTopic()) {
        _logOnce("topic:" + topic.toUtf8().left(kMaxKindBytes), QStringLiteral("MQTT message on an unexpected topic "
                                                                               "ignored"));
        return;
    }
    // The size is not part of the kind, so only the first oversized command is logged and later
    // ones of other sizes stay silent.
    _logOnce("oversized", QStringLiteral("MQTT command of %1 bytes ignored unread: commands are at most %2 bytes")
                              .arg(payloadSize)
                              .arg(kMaxCommandBytes));
}

// The checks run from outside in: topic, retained flag, known payload, repeated delivery, test
// mode. Only a command that passes them all reaches the power gate.
void MqttLinkService::_onMessage(const QString& topic, const QByteArray& payload, int messageId, bool retained) {
    if (!_discovery || topic != _discovery->commandTopic()) {
        _logOnce("topic:" + topic.toUtf8().left(kMaxKindBytes), QStringLiteral("MQTT message on an unexpected topic "
                                                                               "ignored"));
        return;
    }
    if (retained) {
        // A retained press would be carried out again at every connection.
        _logOnce("retained", QStringLiteral("Retained MQTT command ignored: commands must be sent without retain"));
        return;
    }
    // Surrounding whitespace is ignored, so a command sent with a trailing newline still matches.
    const auto action = HomeAssistantDiscovery::actionForPayload(payload.trimmed());
    if (!action) {
        // The text is chosen by the sender, so it is shortened and passed through
        // clientTextForLog() before it is logged. It has a name of its own because the call
        // receives a pointer into it.
        const QByteArray kind = payload.trimmed().left(kMaxKindBytes);
        _logOnce("payload:" + kind, QStringLiteral("Unknown MQTT command \"%1\" ignored")
                                        .arg(QString::fromStdString(protocol::clientTextForLog(
                                            {kind.constData(), static_cast<size_t>(kind.size())}))));
        return;
    }
    // Only the same delivery again is dropped (a QoS 1 message the broker sent twice keeps its id); a second press
    // is a new message with an id of its own and runs, e.g. shut down, cancelled at the PC, shut down again.
    if (messageId != 0 && messageId == _lastCommandId) {
        _log(QStringLiteral("MQTT command %1 delivered again: carried out once").arg(PowerGate::actionWord(*action)));
        return;
    }
    // Ids 7, 7, 8 run the first and the third command. A QoS 0 message has no id and arrives as 0,
    // which the check above exempts, so such commands are not taken for repeats of each other. Set
    // before the test mode check, so a repeat is dropped there too.
    _lastCommandId = messageId;

    QString line = QString::fromStdString(
        protocol::powerRequestLine(*action, HomeAssistantDiscovery::kSenderName.toStdString(), false));
    // In test mode the request is logged and shown with the suffix, then dropped before the gate
    // is asked.
    if (_security.testMode()) {
        line += QString::fromUtf8(protocol::kTestModeSuffix.data(),
                                  static_cast<qsizetype>(protocol::kTestModeSuffix.size()));
        _log(line);
        emit logLine(line);
        return;
    }
    _log(line);
    emit logLine(line);
    // Nothing is published about the action here. That happens in _onActionStarted(), once the
    // gate reports that it has really begun.
    _powerGate.request(*action, HomeAssistantDiscovery::kSenderName);
}

// Hears of every action the gate starts, not just those from MQTT; an empty sender is reported as
// "this PC". An action that starts while unconnected is not kept for later.
void MqttLinkService::_onActionStarted(protocol::PowerAction action, const QString& sender) {
    if (!_client || !_client->isConnected() || !_discovery) {
        return;
    }
    _client->publish(
        _discovery->lastActionTopic(),
        HomeAssistantDiscovery::lastActionPayload(action, sender.isEmpty() ? QStringLiteral("this PC") : sender,
                                                  QDateTime::currentDateTimeUtc().toString(Qt::ISODate)),
        true);
}

// A report that arrives while the link is down is not lost: _onConnected() calls this again and
// the current report is read then.
void MqttLinkService::_publishWake() {
    const std::optional<wake::Report>& report = _wakeCheck.report();
    if (!_client || !_client->isConnected() || !_discovery || !report) {
        return;
    }
    const QString mac = QString::fromStdString(report->facts.mac).toLower();
    if (mac != _discovery->mac()) {
        // Another adapter: the device block names its MAC from now on.
        _discovery->setMac(mac);
        for (const MqttMessage& message : _discovery->configMessages()) {
            _client->publish(message.topic, message.payload, true);
        }
    }
    _client->publish(_discovery->wakeTopic(), HomeAssistantDiscovery::wakePayload(*report), true);
}

// Tests the values it is given without storing them. An unusable setting is reported through
// `done` before any keychain or network access.
void MqttLinkService::testConnection(const MqttSettings& settings, std::optional<QString> password,
                                     std::function<void(const MqttTestResult&)> done) {
    if (const auto problem = settings.problem()) {
        done({.ok = false, .status = MqttLinkStatus::failed, .detail = describeProblem(*problem)});
        return;
    }
    // Calls itself again with the password it read. That second call has a value, even if an empty
    // one, so it skips this branch and cannot loop.
    if (!password && !settings.user.isEmpty()) {
        const QPointer self(this);
        platform::SecretStore::current().read(
            kPasswordKey, [self, settings, done = std::move(done)](const platform::SecretResult& result) mutable {
                if (!self) {
                    return;
                }
                if (!result.ok) {
                    done({.ok = false, .status = MqttLinkStatus::failed, .detail = result.error});
                    return;
                }
                self->testConnection(settings, result.value.value_or(QString()), std::move(done));
            });
        return;
    }
    // Only one test runs at a time; a new one closes the one before it.
    if (_testClient) {
        _testClient->close();
        _testClient.release()->deleteLater();
    }
    _testClient = std::make_unique<MqttClient>();
    MqttEndpoint endpoint = _endpoint(settings, password.value_or(QString()));
    // Beside a running link under its own name, and with no will: a test says nothing about availability.
    endpoint.clientId += QStringLiteral("-test");
    endpoint.willTopic.clear();
    auto finish = std::make_shared<std::function<void(const MqttTestResult&)>>(std::move(done));
    // The handlers compare this pointer with _testClient, so a late signal from a replaced test
    // does not close the newer one.
    MqttClient* client = _testClient.get();
    connect(client, &MqttClient::connected, this, [this, client, finish] {
        if (_testClient.get() == client) {
            _testClient->close();
            // Deletion is deferred because this runs inside the client's own signal. The slot is
            // empty before the result is handed over, so `done` may start another test at once.
            _testClient.release()->deleteLater();
        }
        (*finish)({.ok = true, .status = MqttLinkStatus::connected});
    });
    connect(client, &MqttClient::failed, this, [this, client, finish](MqttFailure failure, const QString& detail) {
        if (_testClient.get() == client) {
            _testClient.release()->deleteLater();
        }
        const MqttLinkStatus status = failure == MqttFailure::refusedCredentials ? MqttLinkStatus::refusedCredentials
                                      : failure == MqttFailure::tlsVerification  ? MqttLinkStatus::refusedCertificate
                                                                                 : MqttLinkStatus::failed;
        (*finish)({.ok = false, .status = status, .detail = detail});
    });
    QString error;
    if (!client->open(endpoint, &error)) {
        _testClient.reset();
        (*finish)({.ok = false, .status = MqttLinkStatus::failed, .detail = error});
    }
}

// Emits only when the status or its detail changes, and after both are stored, so a slot reads
// matching values. Leaving out the detail clears the old one.
void MqttLinkService::_setStatus(MqttLinkStatus status, const QString& detail) {
    if (status == _status && detail == _statusDetail) {
        return;
    }
    _status = status;
    _statusDetail = detail;
    emit statusChanged();
}

// The error flag gives the warning level; the rest is logged as info.
void MqttLinkService::_log(const QString& message, bool error) {
    _logger.log(message, kTag, error ? keystal::LogLevel::warning : keystal::LogLevel::info);
}

// The set is not cleared by a stop or a reconnect, so each kind is logged once for the life of the
// service. When it is full, new kinds are dropped without a line.
void MqttLinkService::_logOnce(const QByteArray& kind, const QString& message) {
    if (_loggedKinds.contains(kind) || _loggedKinds.size() >= kMaxLoggedKinds) {
        return;
    }
    _loggedKinds.insert(kind);
    _log(message, true);
}

}  // namespace sopora
