#pragma once
// What Home Assistant learns about this PC over MQTT: its discovery convention's retained config messages under
// `homeassistant/` (each with Sopora as its origin and the entity id Home Assistant gives it), one device with three
// buttons (shut down, restart, sleep), a binary sensor that shows whether Sopora is connected (the availability topic
// itself, with "offline" as the last will), a sensor for the last power action and who asked for it, and a diagnostic
// sensor that says whether a magic packet will wake the PC (with the MAC and broadcast address Home Assistant's own
// wake-on-LAN needs). Once the wake check has found the adapter, the device block carries its MAC, so Home Assistant
// can tie the device to what it knows of the network. The PC's own topics live under `sopora/<node>/`. The node id is
// the install's own random id, never made of the name: two PCs with the same (or an unwritable) name stay apart, and a
// rename keeps the device.

#include "sopora/protocol/protocol.hpp"
#include "sopora/wake/wake.hpp"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace sopora {

struct MqttMessage {
    QString topic;
    QByteArray payload;

    bool operator==(const MqttMessage&) const = default;
};

class HomeAssistantDiscovery {
public:
    static constexpr const char* kOnline = "online";
    static constexpr const char* kOffline = "offline";
    // Who the on-screen log and the last-action sensor name for a command that came this way.
    static const QString kSenderName;

    // `nodeId` names the topics, unique ids and the device's identifier; `deviceName` is only what Home Assistant
    // shows.
    // `prefix`: where Home Assistant's discovery listens ("homeassistant" unless the user changed it).
    HomeAssistantDiscovery(const QString& nodeId, const QString& deviceName, const QString& version,
                           const QString& prefix = QStringLiteral("homeassistant"));

    // Lower-case letters, digits, '_' and '-' of the name, anything else as '_' ("pc" when nothing is left): how
    // earlier versions made the node id, kept for a link set up by them.
    static QString nodeIdFor(const QString& deviceName);

    const QString& nodeId() const { return _nodeId; }
    QString availabilityTopic() const;
    QString commandTopic() const;
    QString lastActionTopic() const;
    QString wakeTopic() const;

    // The adapter's MAC for the device block ("connections"); empty leaves it out. Stored lower-case.
    void setMac(const QString& mac);
    const QString& mac() const { return _mac; }

    // The retained config messages, in a fixed order.
    std::vector<MqttMessage> configMessages() const;
    // The same topics with empty payloads: Home Assistant forgets the device.
    std::vector<MqttMessage> removalMessages() const;
    // Every retained topic the PC publishes but the availability: the configs and the sensors' states.
    QStringList retainedTopics() const;

    // The payload a button sends ("shutdown", "restart", "sleep") and back.
    static QByteArray commandPayload(protocol::PowerAction action);
    static std::optional<protocol::PowerAction> actionForPayload(const QByteArray& payload);

    // The retained state of the last-action sensor.
    static QByteArray lastActionPayload(protocol::PowerAction action, const QString& sender, const QString& isoTime);
    // The retained state of the wake sensor: the verdict ("ready", "not ready", "unknown") and, as attributes, the
    // MAC, broadcast address, interface, both verdicts and the reasons behind them.
    static QByteArray wakePayload(const wake::Report& report);

private:
    QString _deviceName;
    QString _version;
    QString _nodeId;
    QString _prefix;
    QString _mac;
};

}  // namespace sopora
