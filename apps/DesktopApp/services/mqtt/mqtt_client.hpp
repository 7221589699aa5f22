#pragma once
// One connection to an MQTT broker, driven by the Qt event loop. libmosquitto's socket is watched by
// QSocketNotifiers and one timer carries the connect deadline and then the keep-alive, so the client has no thread
// of its own and wakes only when the broker speaks or a keep-alive is due. TLS is OpenSSL's, with a context of our
// own: the system's CAs (platform/ hands them over where OpenSSL cannot find them), an optional CA file, the
// broker's name checked against its certificate. A host name is resolved on Qt's lookup threads, never on the
// caller's, and each address it resolves to is tried in turn until one answers. Each open() is a fresh session (clean
// session): a command sent while the PC was away is never carried out when it comes back.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;
struct mosquitto;
struct mosquitto_message;
struct ssl_ctx_st;

namespace sopora {

// Why an attempt or a connection ended.
enum class MqttFailure {
    unreachable,         // no TCP connection (refused, no route, name unknown)
    timedOut,            // no answer to the connect in time
    refusedCredentials,  // the broker refused the user name or password
    refusedOther,        // the broker refused the connection for another reason
    tlsVerification,     // the broker's certificate is not trusted or not for that name
    tls,                 // TLS failed otherwise (no common protocol, a CA file that cannot be read)
    lost,                // an established connection ended
};

struct MqttEndpoint {
    QString host;
    int port = 8883;
    bool tls = true;
    // Trusted beside the system's CAs; empty for none.
    QString caFile;
    QString user;
    QString password;
    QString clientId;
    std::chrono::seconds keepAlive{60};
    // Published, retained, by the broker when the connection ends without a goodbye; empty topic for none.
    QString willTopic;
    QByteArray willPayload;
    // Messages with a larger payload are dropped without being copied (messageDropped()); 0 for no bound.
    qsizetype maxPayload = 0;
};

class MqttClient : public QObject {
    Q_OBJECT

public:
    // How long a connect to one address may take before it counts as failed; the name lookup counts too.
    static constexpr std::chrono::seconds kConnectTimeout{10};
    // How long a close may wait for the broker's acknowledgements, and again for its end of the goodbye.
    static constexpr std::chrono::milliseconds kCloseTimeout{1000};

    explicit MqttClient(QObject* parent = nullptr);
    ~MqttClient() override;
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Starts connecting (ending any connection first); the outcome arrives as connected() or failed(). False, with
    // `error` set and no signal to follow, when the attempt could not start at all.
    bool open(const MqttEndpoint& endpoint, QString* error = nullptr);
    // Waits (briefly, blocking) until the broker has acknowledged what was published, says goodbye (so the broker
    // publishes no will) and closes; no signal follows.
    void close();
    bool isConnected() const { return _state == State::connected; }
    bool isOpen() const { return _state != State::idle; }

    // Queues a message; false while not connected or when libmosquitto refuses it.
    bool publish(const QString& topic, const QByteArray& payload, bool retain, int qos = 1);
    bool subscribe(const QString& topic, int qos = 1);

    // The keep-alive's tick: a third of the keep-alive, so a ping is never late enough for the broker to give up.
    static std::chrono::milliseconds tickInterval(std::chrono::seconds keepAlive);

signals:
    void connected();
    // The attempt failed or the connection ended; the client is idle afterwards. `detail` never holds a secret.
    void failed(sopora::MqttFailure failure, const QString& detail);
    // `retained`: a message the broker kept, not one sent just now. `messageId` is 0 for QoS 0, which has no
    // redelivery; the same non-zero id twice on one connection is the same message delivered again.
    void messageReceived(const QString& topic, const QByteArray& payload, int messageId, bool retained);
    // A message whose payload was larger than the endpoint's bound: its payload was never copied.
    void messageDropped(const QString& topic, qsizetype payloadSize);

private:
    enum class State { idle, connecting, connected };
    struct Event;

    static void _onConnect(mosquitto* handle, void* self, int code);
    static void _onMessage(mosquitto* handle, void* self, const mosquitto_message* message);
    static void _onLog(mosquitto* handle, void* self, int level, const char* text);
    static int _onVerify(int preverified, void* store);

    ssl_ctx_st* _makeTlsContext(const MqttEndpoint& endpoint, QString* error);
    void _onReadable();
    void _onWritable();
    void _onTimer();
    // Connects to the next resolved address.
    void _connectNext();
    // The attempt on one address failed: the next one is tried, if any is left and the fault is the address's.
    void _attemptFailed(MqttFailure failure, const QString& detail);
    // Handles libmosquitto's result, then hands out what its callbacks collected and follows the socket.
    void _afterCall(int result);
    void _deliverEvents();
    void _syncSocket();
    void _end(MqttFailure failure, const QString& detail);
    void _finishGracefully();
    void _release();

    mosquitto* _handle = nullptr;
    State _state = State::idle;
    std::chrono::seconds _keepAlive{60};
    qsizetype _maxPayload = 0;
    int _port = 0;
    // The resolved addresses not tried yet.
    QStringList _addresses;
    // Changed by every open() and every address tried: a late answer for an earlier one is dropped.
    int _attempt = 0;
    int _socket = -1;
    // QoS 1 messages sent and not yet acknowledged by the broker.
    int _unacknowledged = 0;
    QSocketNotifier* _readNotifier = nullptr;
    QSocketNotifier* _writeNotifier = nullptr;
    QTimer* _timer = nullptr;
    std::vector<Event> _events;
    // What the last attempt learnt on its way: the broker's answer, a certificate's fault, the last error line.
    std::optional<int> _connackCode;
    QString _verifyError;
    QString _lastErrorLine;
};

}  // namespace sopora
