/*
 * Drives one MQTT connection without a thread of its own, by letting Qt's socket notifiers and one
 * timer call libmosquitto's loop functions. open() builds the handle and its TLS context, resolves
 * the host if needed and tries its addresses in turn. libmosquitto's callbacks only record what
 * happened in _events and a few fields. After each loop call _afterCall() turns these into
 * signals, then either follows the socket or decides why the connection ended. _release() is the
 * common teardown, used by close(), by a refused open() and by _end().
 */
#include "services/mqtt/mqtt_client.hpp"

#include "platform/host_resolver.hpp"
#include "platform/tls_trust.hpp"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace sopora {

// One thing a libmosquitto callback saw, held until the loop call has returned. The signals are
// emitted from _deliverEvents() and not from the callbacks, because a slot may close the client,
// and the handle must not be destroyed while libmosquitto is still running on it.
struct MqttClient::Event {
    enum class Kind { connack, message, dropped };
    Kind kind;
    // The CONNACK code for connack, the message id for message; left at 0 for dropped.
    int code = 0;
    QString topic{};
    QByteArray payload{};
    bool retained = false;
    // Set only for dropped, whose payload stays empty; for a delivered message the size is that of
    // the payload.
    qsizetype size = 0;
};

namespace {

// The library's set-up is global to the process, so it runs once however many clients are made.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString errnoText(int error) {
    // strerror() answers in the locale's encoding, which need not be UTF-8.
    return QString::fromLocal8Bit(std::strerror(error));
}

// CONNACK codes of MQTT 3.1.1: 4 bad user name or password, 5 not authorised.
bool isCredentialRefusal(int code) {
    return code == 4 || code == 5;
}

}  // namespace

MqttClient::MqttClient(QObject* parent) : QObject(parent), _timer(new QTimer(this)) {
    initLibrary();
    connect(_timer, &QTimer::timeout, this, &MqttClient::_onTimer);
}

MqttClient::~MqttClient() {
    // An open connection is ended politely here too, so destroying a connected client can block
    // for as long as close() does.
    close();
}

std::chrono::milliseconds MqttClient::tickInterval(std::chrono::seconds keepAlive) {
    // Converted to milliseconds before dividing, so nothing is rounded to whole seconds: 60 s
    // gives 20000 ms, and 10 s gives 3333 ms instead of 3 s.
    return std::chrono::duration_cast<std::chrono::milliseconds>(keepAlive) / 3;
}

bool MqttClient::open(const MqttEndpoint& endpoint, QString* error) {
    close();
    _keepAlive = endpoint.keepAlive;
    _maxPayload = endpoint.maxPayload;
    // What the previous attempt learnt is cleared here and not in _release(), so it cannot be
    // taken for the reason of this attempt's failure.
    _connackCode.reset();
    _verifyError.clear();
    _lastErrorLine.clear();
    _events.clear();

    const QByteArray clientId = endpoint.clientId.toUtf8();
    // A clean session: the broker keeps nothing for this client between connections.
    _handle = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), true, this);
    // Every early exit goes through here: the handle is destroyed and the client is idle again, so
    // a false return leaves nothing to clean up and no signal follows.
    const auto refuse = [&](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        _release();
        return false;
    };
    if (_handle == nullptr) {
        return refuse(QStringLiteral("the MQTT client could not be created"));
    }
    // Fixes the protocol at 3.1.1, whose CONNACK codes are what isCredentialRefusal() reads.
    mosquitto_int_option(_handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(_handle, &MqttClient::_onConnect);
    mosquitto_message_callback_set(_handle, &MqttClient::_onMessage);
    mosquitto_publish_callback_set(_handle, [](mosquitto*, void* self, int) {
        auto* client = static_cast<MqttClient*>(self);
        // Counterpart of the increment in publish(); _finishGracefully() waits for this count to
        // reach zero. The floor keeps it from going negative when a completion arrives for a
        // message that was not counted.
        client->_unacknowledged = std::max(0, client->_unacknowledged - 1);
    });
    mosquitto_log_callback_set(_handle, &MqttClient::_onLog);
    if (!endpoint.user.isEmpty()) {
        const QByteArray user = endpoint.user.toUtf8();
        const QByteArray password = endpoint.password.toUtf8();
        // An empty password is passed as null, which sends the user name with no password field at
        // all.
        if (mosquitto_username_pw_set(_handle, user.constData(),
                                      endpoint.password.isEmpty() ? nullptr : password.constData()) !=
            MOSQ_ERR_SUCCESS) {
            return refuse(QStringLiteral("the user name is not valid"));
        }
    }
    if (!endpoint.willTopic.isEmpty()) {
        const QByteArray topic = endpoint.willTopic.toUtf8();
        // The will is part of the CONNECT packet, so it has to be set before connecting. It is
        // sent with QoS 1 and retained.
        if (mosquitto_will_set(_handle, topic.constData(), static_cast<int>(endpoint.willPayload.size()),
                               endpoint.willPayload.constData(), 1, true) != MOSQ_ERR_SUCCESS) {
            return refuse(QStringLiteral("the availability topic is not valid"));
        }
    }
    if (endpoint.tls) {
        QString tlsError;
        ssl_ctx_st* context = _makeTlsContext(endpoint, &tlsError);
        if (context == nullptr) {
            return refuse(tlsError);
        }
        // Our context as it is: libmosquitto's defaults would replace the verification set up here.
        mosquitto_int_option(_handle, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        mosquitto_void_option(_handle, MOSQ_OPT_SSL_CTX, context);
        // libmosquitto holds its own reference.
        SSL_CTX_free(context);
    }

    // Set before the timer starts and the lookup begins: _onTimer(), the lookup's answer and
    // _attemptFailed() all use this state to tell whether an attempt is still running.
    _state = State::connecting;
    _port = endpoint.port;
    _addresses.clear();
    const int attempt = ++_attempt;
    // The deadline covers the lookup: a resolver that never answers ends the attempt as a timeout.
    _timer->setSingleShot(true);
    _timer->start(kConnectTimeout);
    // A typed address needs no lookup. _connectNext() reports even an immediate failure through
    // the event loop, so failed() is never emitted before open() has returned.
    if (const QHostAddress literal(endpoint.host); !literal.isNull()) {
        _addresses << literal.toString();
        _connectNext();
        return true;
    }
    const QPointer<MqttClient> self(this);
    platform::HostResolver::current().lookup(
        endpoint.host, this, [self, attempt](const QList<QHostAddress>& addresses, const QString& lookupError) {
            // The answer may come after the client was destroyed, closed, timed out or opened
            // again. If this open() took attempt 1 and a second one took 2, the first lookup's
            // answer still carries 1 and is ignored.
            if (!self || self->_attempt != attempt || self->_state != State::connecting) {
                return;
            }
            for (const QHostAddress& address : addresses) {
                self->_addresses << address.toString();
            }
            if (self->_addresses.isEmpty()) {
                self->_end(MqttFailure::unreachable,
                           lookupError.isEmpty() ? QStringLiteral("the name has no address") : lookupError);
                return;
            }
            self->_connectNext();
        });
    return true;
}

// Needs at least one address in the list. Each address gets a new attempt number and the full
// connect timeout, so with 10 s each, three silent addresses take up to 30 s after the lookup.
void MqttClient::_connectNext() {
    const QByteArray address = _addresses.takeFirst().toUtf8();
    const int attempt = ++_attempt;
    _lastErrorLine.clear();
    _timer->setSingleShot(true);
    _timer->start(kConnectTimeout);
    // Cleared so that a value left by an earlier call is not reported as the reason.
    errno = 0;
    const int result =
        mosquitto_connect_async(_handle, address.constData(), _port, static_cast<int>(_keepAlive.count()));
    if (result != MOSQ_ERR_SUCCESS) {
        // A refusal on this machine fails at once; reported like any failed attempt, a moment later.
        const int savedErrno = errno;
        const QString detail =
            result == MOSQ_ERR_ERRNO ? errnoText(savedErrno) : QString::fromUtf8(mosquitto_strerror(result));
        const QPointer<MqttClient> self(this);
        // The attempt number keeps this delayed report from ending a newer attempt, should open()
        // be called before it runs.
        QTimer::singleShot(0, this, [self, attempt, detail] {
            if (self && self->_attempt == attempt && self->_state == State::connecting) {
                self->_attemptFailed(MqttFailure::unreachable, detail);
            }
        });
        return;
    }
    _syncSocket();
}

void MqttClient::_attemptFailed(MqttFailure failure, const QString& detail) {
    // Only faults of a single address move on to the next. Refused credentials and TLS faults go
    // from _afterCall() straight to _end(), since they end the whole attempt even with addresses
    // left.
    if (_state == State::connecting && !_addresses.isEmpty() &&
        (failure == MqttFailure::unreachable || failure == MqttFailure::timedOut)) {
        _connectNext();
        return;
    }
    _end(failure, detail);
}

void MqttClient::close() {
    // Only an established connection has anything to wait for; one still connecting is dropped at
    // once.
    if (_handle != nullptr && _state == State::connected) {
        _finishGracefully();
    }
    _release();
}

void MqttClient::_finishGracefully() {
    // Closing a socket with unread data makes the kernel reset the connection, and a broker that has not yet read
    // what was sent loses it (the last discovery removals, the "offline"). So: wait for the broker's PUBACKs, say
    // goodbye, and close only once the broker has closed its end. Bounded, on the caller's thread: a broker that
    // does not answer must not hold the app at quit.
    const auto deadline = std::chrono::steady_clock::now() + kCloseTimeout;
    // Each pass waits up to 20 ms for the socket. Events collected here are not delivered:
    // _release() clears them, which is why close() emits nothing.
    while (_unacknowledged > 0 && std::chrono::steady_clock::now() < deadline) {
        if (mosquitto_loop(_handle, 20, 1) != MOSQ_ERR_SUCCESS) {
            return;
        }
    }
    mosquitto_disconnect(_handle);
    // The bound is counted from the first deadline, so both waits together last about 2 s at most
    // with a kCloseTimeout of 1 s. The socket turns negative once the connection is closed.
    while (mosquitto_socket(_handle) >= 0 && std::chrono::steady_clock::now() < deadline + kCloseTimeout) {
        if (mosquitto_loop(_handle, 20, 1) != MOSQ_ERR_SUCCESS) {
            return;
        }
    }
}

// Brings the client back to idle from any state and may be called when it already is. The
// notifiers go before the handle, because destroying the handle closes the descriptor they watch.
void MqttClient::_release() {
    _timer->stop();
    if (_readNotifier != nullptr) {
        _readNotifier->setEnabled(false);
        // Deleted later, as this can run inside the notifier's own activated signal.
        _readNotifier->deleteLater();
        _readNotifier = nullptr;
    }
    if (_writeNotifier != nullptr) {
        _writeNotifier->setEnabled(false);
        _writeNotifier->deleteLater();
        _writeNotifier = nullptr;
    }
    _socket = -1;
    _unacknowledged = 0;
    if (_handle != nullptr) {
        // The member is null before the handle is destroyed, so nothing can reach it through
        // _handle any more.
        mosquitto_destroy(std::exchange(_handle, nullptr));
    }
    _state = State::idle;
    _events.clear();
}

// True means that libmosquitto took the message, not that the broker has it.
bool MqttClient::publish(const QString& topic, const QByteArray& payload, bool retain, int qos) {
    if (_state != State::connected) {
        return false;
    }
    const QByteArray topicBytes = topic.toUtf8();
    const int result = mosquitto_publish(_handle, nullptr, topicBytes.constData(), static_cast<int>(payload.size()),
                                         payload.constData(), qos, retain);
    // MOSQ_ERR_ERRNO is let through as a socket fault, which the next loop call reports through
    // failed().
    if (result != MOSQ_ERR_SUCCESS && result != MOSQ_ERR_ERRNO) {
        return false;
    }
    if (qos > 0) {
        ++_unacknowledged;
    }
    // A write that failed on the socket shows as an error of the next loop call; the socket follows here.
    _syncSocket();
    return true;
}

bool MqttClient::subscribe(const QString& topic, int qos) {
    if (_state != State::connected) {
        return false;
    }
    const QByteArray topicBytes = topic.toUtf8();
    // True says the request was accepted for sending; the broker's answer to it is not tracked.
    const bool ok = mosquitto_subscribe(_handle, nullptr, topicBytes.constData(), qos) == MOSQ_ERR_SUCCESS;
    _syncSocket();
    return ok;
}

// The caller owns the returned context and frees it. On null, `error` holds the reason and the
// context has already been freed.
ssl_ctx_st* MqttClient::_makeTlsContext(const MqttEndpoint& endpoint, QString* error) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        *error = QStringLiteral("TLS is not available");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Missing system CAs are fatal only without a CA file; with one, its certificates are enough
    // to go on.
    const bool system = platform::loadSystemCaCertificates(context);
    if (!endpoint.caFile.isEmpty()) {
        const QByteArray path = endpoint.caFile.toLocal8Bit();
        if (SSL_CTX_load_verify_locations(context, path.constData(), nullptr) != 1) {
            // OpenSSL's error queue belongs to the thread, so a leftover entry could be taken for
            // the fault of a later TLS call.
            ERR_clear_error();
            SSL_CTX_free(context);
            *error = QStringLiteral("the CA file cannot be read: %1").arg(endpoint.caFile);
            return nullptr;
        }
    } else if (!system) {
        SSL_CTX_free(context);
        *error = QStringLiteral("the system's certificate authorities cannot be read");
        return nullptr;
    }
    // The certificate must be for the name the user typed (or the address, when an address was typed).
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
    const QByteArray host = endpoint.host.toUtf8();
    // A certificate for "*.name" can still match, but one with a partial wildcard such as
    // "w*.name" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Succeeds only for a literal address, which is then checked against the certificate's IP
    // entries; anything else is checked as a host name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.constData()) != 1) {
        X509_VERIFY_PARAM_set1_host(param, host.constData(), static_cast<size_t>(host.size()));
    }
    // Lets _onVerify(), which is handed no client pointer, find its way back to this object.
    SSL_CTX_set_app_data(context, this);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER,
                       [](int preverified, X509_STORE_CTX* store) { return _onVerify(preverified, store); });
    return context;
}

int MqttClient::_onVerify(int preverified, void* storeContext) {
    auto* store = static_cast<X509_STORE_CTX*>(storeContext);
    if (preverified == 0) {
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* self = ssl != nullptr ? static_cast<MqttClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
        // The first fault is kept. The verdict is returned unchanged, so this callback only
        // records and never accepts a certificate that OpenSSL rejected.
        if (self != nullptr && self->_verifyError.isEmpty()) {
            self->_verifyError = QString::fromUtf8(X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
        }
    }
    return preverified;
}

void MqttClient::_onConnect(mosquitto* /*handle*/, void* self, int code) {
    static_cast<MqttClient*>(self)->_events.push_back({.kind = Event::Kind::connack, .code = code});
}

void MqttClient::_onMessage(mosquitto* /*handle*/, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttClient*>(self);
    // With a bound of 100, a payload of 100 bytes is delivered and one of 101 is dropped; a bound
    // of 0 lets everything through.
    if (client->_maxPayload > 0 && message->payloadlen > client->_maxPayload) {
        client->_events.push_back(
            {.kind = Event::Kind::dropped, .topic = QString::fromUtf8(message->topic), .size = message->payloadlen});
        return;
    }
    // Topic and payload are copied because libmosquitto frees the message when the callback
    // returns.
    client->_events.push_back({.kind = Event::Kind::message,
                               .code = message->mid,
                               .topic = QString::fromUtf8(message->topic),
                               .payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
                               .retained = message->retain});
}

void MqttClient::_onLog(mosquitto* /*handle*/, void* self, int level, const char* text) {
    // Only errors are kept, as the reason of a failure; libmosquitto never writes the password into a line.
    if ((level & MOSQ_LOG_ERR) != 0) {
        static_cast<MqttClient*>(self)->_lastErrorLine = QString::fromUtf8(text);
    }
}

void MqttClient::_onReadable() {
    if (_handle != nullptr) {
        errno = 0;
        _afterCall(mosquitto_loop_read(_handle, 1));
    }
}

void MqttClient::_onWritable() {
    if (_handle != nullptr) {
        errno = 0;
        _afterCall(mosquitto_loop_write(_handle, 1));
    }
}

void MqttClient::_onTimer() {
    if (_handle == nullptr) {
        return;
    }
    // The one timer has two roles, told apart by the state: the deadline while connecting, the
    // keep-alive tick once connected.
    if (_state == State::connecting) {
        _attemptFailed(MqttFailure::timedOut, QStringLiteral("no answer within %1 s").arg(kConnectTimeout.count()));
        return;
    }
    errno = 0;
    // Sends the ping when it is due and notices a broker that has stopped answering.
    _afterCall(mosquitto_loop_misc(_handle));
}

void MqttClient::_afterCall(int result) {
    // Saved first, since the slots run by _deliverEvents() may change errno.
    const int savedErrno = errno;
    const QPointer<MqttClient> self(this);
    // Delivered before the result is judged: this is what fills _connackCode, and messages that
    // arrived just before the connection broke still reach the receiver.
    _deliverEvents();
    if (!self || _handle == nullptr) {
        return;
    }
    if (result == MOSQ_ERR_SUCCESS) {
        _syncSocket();
        return;
    }
    // From the most specific cause to the least, because the result code alone says less than what
    // the callbacks recorded. A code of 5 ends as refusedCredentials, a code of 3 as refusedOther.
    if (_connackCode && *_connackCode != 0) {
        const int code = *_connackCode;
        _end(isCredentialRefusal(code) ? MqttFailure::refusedCredentials : MqttFailure::refusedOther,
             QString::fromUtf8(mosquitto_connack_string(code)));
    } else if (!_verifyError.isEmpty()) {
        _end(MqttFailure::tlsVerification, _verifyError);
    } else if (result == MOSQ_ERR_TLS || result == MOSQ_ERR_TLS_HANDSHAKE) {
        _end(MqttFailure::tls,
             _lastErrorLine.isEmpty() ? QString::fromUtf8(mosquitto_strerror(result)) : _lastErrorLine);
    } else {
        QString detail = result == MOSQ_ERR_ERRNO && savedErrno != 0 ? errnoText(savedErrno)
                                                                     : QString::fromUtf8(mosquitto_strerror(result));
        if (_state == State::connected) {
            _end(MqttFailure::lost, detail);
        } else {
            _attemptFailed(MqttFailure::unreachable, detail);
        }
    }
}

void MqttClient::_deliverEvents() {
    const QPointer<MqttClient> self(this);
    // Moved out first, so that events added or cleared while a slot runs do not disturb this loop.
    std::vector<Event> events = std::exchange(_events, {});
    for (Event& event : events) {
        // Checked before every event, as the slot of the previous one may have deleted or closed
        // the client.
        if (!self || _handle == nullptr) {
            return;
        }
        if (event.kind == Event::Kind::connack) {
            _connackCode = event.code;
            if (event.code == 0 && _state == State::connecting) {
                _state = State::connected;
                // Turns the connect deadline into the repeating keep-alive tick.
                _timer->setSingleShot(false);
                _timer->start(tickInterval(_keepAlive));
                emit connected();
            }
        } else if (_state != State::connected) {
            // Reached when a slot closed the client and opened it again: what is left from the
            // earlier connection is not delivered into the new one.
            continue;
        } else if (event.kind == Event::Kind::dropped) {
            emit messageDropped(event.topic, event.size);
        } else {
            emit messageReceived(event.topic, event.payload, event.code, event.retained);
        }
    }
}

void MqttClient::_syncSocket() {
    if (_handle == nullptr) {
        return;
    }
    const int socket = mosquitto_socket(_handle);
    // The notifiers are tied to a descriptor, so they are replaced when it changes and just
    // removed when it becomes -1.
    if (socket != _socket) {
        for (QSocketNotifier** notifier : {&_readNotifier, &_writeNotifier}) {
            if (*notifier != nullptr) {
                // It may be the one whose signal is being handled right now.
                (*notifier)->setEnabled(false);
                (*notifier)->deleteLater();
                *notifier = nullptr;
            }
        }
        _socket = socket;
        if (socket >= 0) {
            _readNotifier = new QSocketNotifier(static_cast<qintptr>(socket), QSocketNotifier::Read, this);
            _writeNotifier = new QSocketNotifier(static_cast<qintptr>(socket), QSocketNotifier::Write, this);
            connect(_readNotifier, &QSocketNotifier::activated, this, &MqttClient::_onReadable);
            connect(_writeNotifier, &QSocketNotifier::activated, this, &MqttClient::_onWritable);
        }
    }
    if (_writeNotifier != nullptr) {
        // Written only while something waits to go out: an idle connection wakes for the keep-alive alone.
        _writeNotifier->setEnabled(mosquitto_want_write(_handle));
    }
}

void MqttClient::_end(MqttFailure failure, const QString& detail) {
    // Released before the signal, so a slot finds the client idle and may call open() or delete
    // the client right there.
    _release();
    emit failed(failure, detail);
}

}  // namespace sopora
