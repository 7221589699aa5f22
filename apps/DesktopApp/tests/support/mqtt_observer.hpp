#pragma once
// A second MQTT client for the tests: it watches everything the broker carries.

#include "services/mqtt/mqtt_client.hpp"
#include "test_environment.hpp"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace sopora::testing {

struct Received {
    QString topic;
    QByteArray payload;
    bool retained;
};

// A second client that watches everything the broker carries.
class Observer {
public:
    explicit Observer(sopora::MqttEndpoint endpoint) {
        QObject::connect(&client, &sopora::MqttClient::connected, [this] { client.subscribe("#", 1); });
        QObject::connect(&client, &sopora::MqttClient::messageReceived,
                         [this](const QString& topic, const QByteArray& payload, int, bool retained) {
                             messages.push_back({topic, payload, retained});
                         });
        static int count = 0;
        endpoint.clientId = QStringLiteral("observer-%1").arg(++count);
        client.open(endpoint);
    }
    bool connected() {
        return keystal::testing::waitUntil([&] { return client.isConnected(); });
    }
    // Whether the last payload on `topic` is, or becomes, `payload`.
    bool waitFor(const QString& topic, const QByteArray& payload,
                 std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        return keystal::testing::waitUntil([&] { return last(topic) == payload; }, deadline);
    }
    std::optional<QByteArray> last(const QString& topic) const {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (it->topic == topic) {
                return it->payload;
            }
        }
        return std::nullopt;
    }

    sopora::MqttClient client;
    std::vector<Received> messages;
};

}  // namespace sopora::testing
