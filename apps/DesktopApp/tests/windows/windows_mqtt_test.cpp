// The MQTT link's Windows parts for real, under Wine: QtKeychain's Credential Manager stores and reads a secret,
// and the link, with its password in the Credential Manager, reaches the Linux mosquitto broker that
// scripts/windows-test.sh starts on 127.0.0.1 over TLS (OpenSSL is handed the Windows store's CAs and the test CA
// file), announces the PC and carries out a press through the gate into a recording command service.

#include "keystal/services/logger_service.hpp"
#include "models/mqtt_settings.hpp"
#include "platform/secret_store.hpp"
#include "recording_commands.hpp"
#include "services/mqtt/mqtt_client.hpp"
#include "services/mqtt_link_service.hpp"
#include "services/network_info_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "services/vpn_service.hpp"
#include "services/wake_check_service.hpp"
#include "test_environment.hpp"

#include <QUuid>

#include <gtest/gtest.h>

using keystal::testing::waitUntil;
using sopora::platform::SecretResult;
using sopora::platform::SecretStore;
using namespace std::chrono_literals;

namespace {

// Waits for the keychain's answer; nullopt when none came.
template <typename Call>
std::optional<SecretResult> answer(Call call) {
    std::optional<SecretResult> result;
    call([&](const SecretResult& r) { result = r; });
    waitUntil([&] { return result.has_value(); }, 30s);
    return result;
}

}  // namespace

TEST(WindowsMqtt, TheCredentialManagerStoresReadsAndRemovesASecret) {
    SecretStore& store = SecretStore::current();
    const QString key = QStringLiteral("sopora-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto written = answer([&](auto done) { store.write(key, QStringLiteral("pässword 1"), done); });
    ASSERT_TRUE(written && written->ok) << (written ? written->error.toStdString() : "no answer");
    const auto read = answer([&](auto done) { store.read(key, done); });
    ASSERT_TRUE(read && read->ok) << (read ? read->error.toStdString() : "no answer");
    EXPECT_EQ(read->value, QStringLiteral("pässword 1"));
    const auto removed = answer([&](auto done) { store.remove(key, done); });
    ASSERT_TRUE(removed && removed->ok);
    const auto gone = answer([&](auto done) { store.read(key, done); });
    ASSERT_TRUE(gone && gone->ok);
    EXPECT_EQ(gone->value, std::nullopt);
}

TEST(WindowsMqtt, ReachesTheBrokerOnThisHostOverTlsAndCarriesOutAPress) {
    const QString port = qEnvironmentVariable("SOPORA_WINE_MQTT_PORT");
    if (port.isEmpty()) {
        GTEST_SKIP() << "no broker: scripts/windows-test.sh starts one";
    }
    keystal::LoggerService logger;
    keystal::testing::TempPreferenceStore prefs;
    sopora::SecurityService security(logger, *prefs);
    sopora::testing::RecordingCommands commands(logger);
    sopora::PowerGate gate(logger, commands, *prefs);
    sopora::VpnService vpn(logger);
    sopora::NetworkInfoService network(logger, vpn);
    sopora::WakeCheckService wakeCheck(logger, network);
    sopora::MqttLinkService link(logger, *prefs, security, gate, wakeCheck, QStringLiteral("Wine PC"),
                                 QStringLiteral("2.2.0"));

    sopora::MqttSettings settings;
    settings.enabled = true;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port.toInt();
    settings.tls = true;
    settings.caFile = qEnvironmentVariable("SOPORA_WINE_MQTT_CA");
    settings.user = qEnvironmentVariable("SOPORA_WINE_MQTT_USER");
    link.apply(settings, qEnvironmentVariable("SOPORA_WINE_MQTT_PASSWORD"));
    ASSERT_TRUE(waitUntil([&] { return link.status() == sopora::MqttLinkStatus::connected; }, 30s))
        << static_cast<int>(link.status()) << " " << link.statusDetail().toStdString();

    // Home Assistant's side: a second client presses "Shut down".
    sopora::MqttClient homeAssistant;
    // The PC's topics are named by this install's own id, not by its name.
    const QString commandTopic = QStringLiteral("sopora/%1/command").arg(link.nodeId());
    QObject::connect(&homeAssistant, &sopora::MqttClient::connected,
                     [&] { homeAssistant.publish(commandTopic, "shutdown", false); });
    homeAssistant.open({.host = QStringLiteral("127.0.0.1"),
                        .port = port.toInt(),
                        .tls = true,
                        .caFile = settings.caFile,
                        .user = settings.user,
                        .password = qEnvironmentVariable("SOPORA_WINE_MQTT_PASSWORD"),
                        .clientId = QStringLiteral("home-assistant"),
                        .keepAlive = 30s,
                        .willTopic = {},
                        .willPayload = {}});
    ASSERT_TRUE(waitUntil([&] { return !commands.calls.isEmpty(); }, 30s));
    EXPECT_EQ(commands.calls, QStringList{"shutdown"});
    link.apply(
        [&] {
            sopora::MqttSettings off = settings;
            off.enabled = false;
            return off;
        }(),
        QString());
}
