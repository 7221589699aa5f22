/*
 * Builds the MQTT topics and JSON payloads through which Home Assistant shows this computer as one
 * device with three buttons and three sensors. It only produces messages and sends nothing itself.
 * The node id runs through every topic and unique id, so configMessages, removalMessages and
 * retainedTopics agree only while it and the discovery prefix stay the same. The button table
 * serves both directions: commandPayload writes a button's id into its configuration, and
 * actionForPayload maps the id back to an action when it arrives as a command. setMac has to come
 * before configMessages for the address to appear in the device entry.
 */
#include "services/mqtt/home_assistant_discovery.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace sopora {

namespace {

// `id` is more than a label: it is part of the discovery topic and the unique id, and it is also
// the command payload. Changing one makes Home Assistant see a new entity, and a command carrying
// the old text is no longer recognised.
struct Button {
    protocol::PowerAction action;
    const char* id;
    const char* name;
    const char* icon;
};

constexpr std::array<Button, 3> kButtons{{
    {protocol::PowerAction::shutdown, "shutdown", "Shut down", "mdi:power"},
    {protocol::PowerAction::restart, "restart", "Restart", "mdi:restart"},
    {protocol::PowerAction::sleep, "sleep", "Sleep", "mdi:power-sleep"},
}};

// Compact output has no line breaks or indentation, and QJsonObject keeps its keys sorted, so
// equal content gives equal bytes whatever order the fields are written in.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

const QString HomeAssistantDiscovery::kSenderName = QStringLiteral("Home Assistant");

// The node id is used as given. It becomes a single topic level, so it must not contain '/', '+'
// or '#'; a result of nodeIdFor meets this.
HomeAssistantDiscovery::HomeAssistantDiscovery(const QString& nodeId, const QString& deviceName, const QString& version,
                                               const QString& prefix)
    : _deviceName(deviceName), _version(version), _nodeId(nodeId), _prefix(prefix) {}

// Reduces a device name to a-z, 0-9, '-' and '_'. For example, " Büro-PC (2) " is trimmed and
// lowercased, 'ü' becomes '_', the space and bracket together become one '_', and the final '_' is
// cut off, giving "b_ro-pc_2". Different names can give the same id: "My PC" and "my_pc" both
// become "my_pc".
QString HomeAssistantDiscovery::nodeIdFor(const QString& deviceName) {
    QString id;
    for (const QChar c : deviceName.trimmed().toLower()) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        const QChar next = plain ? c : QLatin1Char('_');
        // Runs of anything else become one '_'.
        if (next != QLatin1Char('_') || !id.endsWith(QLatin1Char('_'))) {
            id += next;
        }
    }
    while (id.startsWith(QLatin1Char('_'))) {
        id.remove(0, 1);
    }
    while (id.endsWith(QLatin1Char('_'))) {
        id.chop(1);
    }
    // A name that is empty or holds no usable character, such as "***", would otherwise leave an
    // empty topic level.
    return id.isEmpty() ? QStringLiteral("pc") : id;
}

QString HomeAssistantDiscovery::availabilityTopic() const {
    return QStringLiteral("sopora/%1/availability").arg(_nodeId);
}

QString HomeAssistantDiscovery::commandTopic() const {
    return QStringLiteral("sopora/%1/command").arg(_nodeId);
}

QString HomeAssistantDiscovery::lastActionTopic() const {
    return QStringLiteral("sopora/%1/last_action").arg(_nodeId);
}

QString HomeAssistantDiscovery::wakeTopic() const {
    return QStringLiteral("sopora/%1/wake").arg(_nodeId);
}

void HomeAssistantDiscovery::setMac(const QString& mac) {
    _mac = mac.toLower();
}

// Each entity gets its own topic and a self-contained payload. All of them repeat the same device
// block, whose identifier is what makes Home Assistant group them under one device.
std::vector<MqttMessage> HomeAssistantDiscovery::configMessages() const {
    const QString prefix = QStringLiteral("sopora_") + _nodeId;
    QJsonObject device{
        {"identifiers", QJsonArray{prefix}}, {"name", _deviceName},    {"manufacturer", "Sopora"},
        {"model", "Sopora Desktop"},         {"sw_version", _version},
    };
    // The connection entry lets Home Assistant match this device with one it knows by the same MAC
    // from elsewhere. Without an address it is left out, since an empty one would identify
    // nothing.
    if (!_mac.isEmpty()) {
        device.insert("connections", QJsonArray{QJsonArray{"mac", _mac}});
    }
    // Who sent the discovery, for Home Assistant's log and its device page.
    const QJsonObject origin{{"name", "Sopora"}, {"sw", _version}};
    std::vector<MqttMessage> messages;
    for (const Button& button : kButtons) {
        const QString id = QString::fromLatin1(button.id);
        // The three-argument form of arg fills all places in one pass, so a '%' sequence inside
        // the prefix is not taken for a placeholder. The buttons share one command topic and
        // differ only in payload_press. With QoS 1 a press is delivered at least once, so the same
        // command can arrive twice.
        messages.push_back({QStringLiteral("%1/button/%2/%3/config").arg(_prefix, _nodeId, id),
                            compact({
                                {"name", button.name},
                                {"unique_id", prefix + '_' + id},
                                {"default_entity_id", QStringLiteral("button.") + prefix + '_' + id},
                                {"icon", button.icon},
                                {"command_topic", commandTopic()},
                                {"payload_press", QString::fromLatin1(commandPayload(button.action))},
                                {"availability_topic", availabilityTopic()},
                                {"qos", 1},
                                {"device", device},
                                {"origin", origin},
                                {"origin", origin},
                            })});
    }
    // Off, not "unavailable", when Sopora is gone: this sensor reads the availability topic itself.
    messages.push_back({QStringLiteral("%1/binary_sensor/%2/connected/config").arg(_prefix, _nodeId),
                        compact({
                            {"name", "Sopora connected"},
                            {"unique_id", prefix + "_connected"},
                            {"default_entity_id", "binary_sensor." + prefix + "_connected"},
                            {"entity_category", "diagnostic"},
                            {"device_class", "connectivity"},
                            {"state_topic", availabilityTopic()},
                            {"payload_on", kOnline},
                            {"payload_off", kOffline},
                            {"device", device},
                            {"origin", origin},
                        })});
    // State and attributes come from the same topic: the template picks `action` and `sender` out
    // of what lastActionPayload writes, for example "restart (Home Assistant)", and the whole
    // object, with its time, becomes the attributes. Renaming a key there breaks this template.
    messages.push_back({QStringLiteral("%1/sensor/%2/last_action/config").arg(_prefix, _nodeId),
                        compact({
                            {"name", "Last power action"},
                            {"unique_id", prefix + "_last_action"},
                            {"default_entity_id", "sensor." + prefix + "_last_action"},
                            {"entity_category", "diagnostic"},
                            {"icon", "mdi:history"},
                            {"state_topic", lastActionTopic()},
                            {"value_template", "{{ value_json.action }} ({{ value_json.sender }})"},
                            {"json_attributes_topic", lastActionTopic()},
                            {"availability_topic", availabilityTopic()},
                            {"device", device},
                            {"origin", origin},
                        })});
    // Built the same way on wakePayload: `state` is the displayed value and the remaining fields
    // appear as attributes.
    messages.push_back({QStringLiteral("%1/sensor/%2/wake/config").arg(_prefix, _nodeId),
                        compact({
                            {"name", "Wake from network"},
                            {"unique_id", prefix + "_wake"},
                            {"default_entity_id", "sensor." + prefix + "_wake"},
                            {"icon", "mdi:lan-connect"},
                            {"entity_category", "diagnostic"},
                            {"state_topic", wakeTopic()},
                            {"value_template", "{{ value_json.state }}"},
                            {"json_attributes_topic", wakeTopic()},
                            {"availability_topic", availabilityTopic()},
                            {"device", device},
                            {"origin", origin},
                        })});
    return messages;
}

// An empty payload on a discovery topic makes Home Assistant delete the entity. Starting from
// configMessages keeps the topics identical to the announced ones; the MAC affects only payloads,
// so it need not match.
std::vector<MqttMessage> HomeAssistantDiscovery::removalMessages() const {
    std::vector<MqttMessage> messages = configMessages();
    for (MqttMessage& message : messages) {
        message.payload.clear();
    }
    return messages;
}

// Six configuration topics plus the last action and wake topics, eight in total.
QStringList HomeAssistantDiscovery::retainedTopics() const {
    QStringList topics;
    for (const MqttMessage& message : configMessages()) {
        topics << message.topic;
    }
    topics << lastActionTopic() << wakeTopic();
    return topics;
}

QByteArray HomeAssistantDiscovery::commandPayload(protocol::PowerAction action) {
    for (const Button& button : kButtons) {
        if (button.action == action) {
            return QByteArray(button.id);
        }
    }
    return {};
}

// The match is exact and case-sensitive: "sleep" gives the sleep action, while "Sleep", "sleep "
// or an empty payload gives nullopt, so callers must handle a command that means nothing.
std::optional<protocol::PowerAction> HomeAssistantDiscovery::actionForPayload(const QByteArray& payload) {
    for (const Button& button : kButtons) {
        if (payload == button.id) {
            return button.action;
        }
    }
    return std::nullopt;
}

QByteArray HomeAssistantDiscovery::lastActionPayload(protocol::PowerAction action, const QString& sender,
                                                     const QString& isoTime) {
    return compact({
        {"action", QString::fromLatin1(commandPayload(action))},
        {"sender", sender},
        {"time", isoTime},
    });
}

// Only checks that found a problem or could not be decided become reasons, so the array is empty
// when there are none. The MAC is lowercased as in setMac, which keeps both places in the same
// spelling.
QByteArray HomeAssistantDiscovery::wakePayload(const wake::Report& report) {
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    QJsonArray reasons;
    for (const wake::Check& check : report.checks) {
        if (check.result == wake::CheckResult::problem || check.result == wake::CheckResult::unknown) {
            reasons.append(text(wake::checkText(check, report.facts)));
        }
    }
    return compact({
        {"state", text(wake::verdictText(wake::overall(report)))},
        {"mac", text(report.facts.mac).toLower()},
        {"broadcast_address", text(report.facts.broadcast)},
        {"interface", text(report.facts.interfaceName)},
        {"from_sleep", text(wake::verdictText(report.fromSleep))},
        {"from_shutdown", text(wake::verdictText(report.fromShutdown))},
        {"reasons", reasons},
    });
}

}  // namespace sopora
