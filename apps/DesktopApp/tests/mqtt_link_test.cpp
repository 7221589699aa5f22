// The MQTT link against a real mosquitto broker on 127.0.0.1: discovery, commands from a second client
// (mosquitto_pub) through the phone's gate to the recording stubs of a program fence, a password file, a TLS
// listener with a CA made by the openssl command, the broker going away and coming back, and the refusals. The
// keychain is an in-memory fake; the D-Bus addresses lead nowhere, so the real Secret Service is never reached.

#include "fake_countdown_clock.hpp"
#include "fake_secret_store.hpp"
#include "fake_wake_system.hpp"
#include "keystal/services/logger_service.hpp"
#include "models/mqtt_settings.hpp"
#include "mosquitto_broker.hpp"
#include "mqtt_observer.hpp"
#include "platform/host_resolver.hpp"
#include "services/command_service.hpp"
#include "services/mqtt/home_assistant_discovery.hpp"
#include "services/mqtt/mqtt_client.hpp"
#include "services/mqtt_link_service.hpp"
#include "services/network_info_service.hpp"
#include "services/power_gate.hpp"
#include "services/security_service.hpp"
#include "services/vpn_service.hpp"
#include "services/wake_check_service.hpp"
#include "sopora/testing/program_fence.hpp"
#include "test_environment.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using keystal::testing::waitUntil;
using sopora::HomeAssistantDiscovery;
using sopora::MqttLinkService;
using sopora::MqttLinkStatus;
using sopora::MqttSettings;
using sopora::testing::MosquittoBroker;
using sopora::testing::Observer;
using sopora::testing::Received;
using namespace std::chrono_literals;

namespace {

class MqttLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(fence.sound());
        QObject::connect(&gate, &sopora::PowerGate::logLine, [this](const QString& line) { screen << line; });
        // The adapter the wake check found before the link connects: its MAC goes into the device block.
        wakeSystem.facts.adapterFound = true;
        wakeSystem.facts.interfaceName = "enp3s0";
        wakeSystem.facts.mac = "3C:52:82:5A:1F:07";
        wakeSystem.facts.broadcast = "192.168.1.255";
        keystal::testing::runTask(wakeCheck.check());
        // This install's id, so the topics and discovery below can be spelt out.
        prefs->setString(MqttLinkService::kNodeIdKey, "5f3a9c01b7e2");
    }

    void TearDown() override {
        if (link) {
            link->shutdown();
        }
    }

    void makeLink() { link = makeLinkOn(*prefs); }

    std::unique_ptr<MqttLinkService> makeLinkOn(keystal::PreferenceStore& store, const QString& pcName = "Desk PC") {
        auto made = std::make_unique<MqttLinkService>(
            logger, store, security, gate, wakeCheck, pcName, "2.2.0",
            MqttLinkService::Timing{.firstRetry = 100ms, .maxRetry = 400ms, .keepAlive = 5s, .testTimeout = 5s});
        QObject::connect(made.get(), &MqttLinkService::logLine, [this](const QString& line) { screen << line; });
        return made;
    }

    MqttSettings settingsFor(const MosquittoBroker& broker, bool tls = false, const QString& user = {}) const {
        MqttSettings settings;
        settings.user = user;
        settings.enabled = true;
        settings.host = "127.0.0.1";
        settings.port = broker.port();
        settings.tls = tls;
        return settings;
    }

    // Applies the settings; true once the link has reached `status`.
    bool apply(const MqttSettings& settings, std::optional<QString> password,
               MqttLinkStatus status = MqttLinkStatus::connected) {
        if (!link) {
            makeLink();
        }
        link->apply(settings, std::move(password));
        const bool reached = waitUntil([&] { return link->status() == status; }, 8s);
        EXPECT_EQ(link->status(), status) << link->statusDetail().toStdString();
        return reached;
    }

    static sopora::MqttEndpoint observerEndpoint(const MosquittoBroker& broker, const QString& user = {},
                                                 const QString& password = {}) {
        return {.host = "127.0.0.1",
                .port = broker.port(),
                .tls = false,
                .caFile = {},
                .user = user,
                .password = password,
                .clientId = {},
                .keepAlive = 30s,
                .willTopic = {},
                .willPayload = {}};
    }

    // A press from a second client, as Home Assistant sends it; a null payload leaves it to `extra` ("-f file").
    static void press(const MosquittoBroker& broker, const QString& topic, const QByteArray& payload,
                      const QStringList& extra = {}) {
        QProcess pub;
        pub.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1", "-t", topic};
        if (!payload.isNull()) {
            arguments << "-m" << QString::fromUtf8(payload);
        }
        pub.start(sopora::testing::inheritedTool("mosquitto_pub"), arguments + extra);
        ASSERT_TRUE(pub.waitForFinished(10000));
        ASSERT_EQ(pub.exitCode(), 0) << pub.readAll().toStdString();
    }

    QStringList record() const {
        QStringList lines;
        for (const std::string& line : fence.recorded()) {
            lines << QString::fromStdString(line);
        }
        return lines;
    }

    QStringList logged() const { return records.messages(); }

    sopora::testing::ProgramFence fence;
    QTemporaryDir root;
    keystal::testing::ScopedEnv programData{"PROGRAMDATA", root.filePath("programdata").toUtf8()};
    keystal::testing::ScopedEnv home{"HOME", root.filePath("home").toUtf8()};
    keystal::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", root.filePath("config").toUtf8()};
    keystal::testing::ScopedEnv path{"PATH", QByteArray::fromStdString(fence.path())};
    sopora::testing::FakeSecretStore secrets;
    sopora::platform::ScopedSecretStore scopedSecrets{secrets};
    keystal::LoggerService logger;
    keystal::testing::LogRecorder records{logger};
    keystal::testing::TempPreferenceStore prefs;
    sopora::SecurityService security{logger, *prefs};
    // The real power programs' command lines, started on the fence's PATH: only the recording stubs answer.
    sopora::CommandService commands{logger};
    std::shared_ptr<sopora::testing::FakeCountdownClock::State> clock =
        std::make_shared<sopora::testing::FakeCountdownClock::State>();
    sopora::PowerGate gate{logger, commands, *prefs, std::make_unique<sopora::testing::FakeCountdownClock>(clock)};
    // The adapter the wake check reports, asked of no system.
    sopora::testing::FakeWakeSystem wakeSystem;
    sopora::VpnService vpn{logger};
    sopora::NetworkInfoService network{logger, vpn};
    sopora::WakeCheckService wakeCheck{logger, network};
    std::unique_ptr<MqttLinkService> link;
    QStringList screen;
};

const QString kCommandTopic = "sopora/5f3a9c01b7e2/command";
const QString kAvailabilityTopic = "sopora/5f3a9c01b7e2/availability";

// What Home Assistant reads, byte for byte.
const QByteArray kDevice =
    R"J("device":{"connections":[["mac","3c:52:82:5a:1f:07"]],"identifiers":["sopora_5f3a9c01b7e2"],"manufacturer":"Sopora","model":"Sopora Desktop","name":"Desk PC","sw_version":"2.2.0"})J";
const QByteArray kOrigin = R"J("origin":{"name":"Sopora","sw":"2.2.0"})J";
const std::vector<std::pair<QString, QByteArray>> kDiscovery{
    {"homeassistant/button/5f3a9c01b7e2/shutdown/config",
     R"J({"availability_topic":"sopora/5f3a9c01b7e2/availability","command_topic":"sopora/5f3a9c01b7e2/command","default_entity_id":"button.sopora_5f3a9c01b7e2_shutdown",)J" +
         kDevice + R"J(,"icon":"mdi:power","name":"Shut down",)J" + kOrigin +
         R"J(,"payload_press":"shutdown","qos":1,"unique_id":"sopora_5f3a9c01b7e2_shutdown"})J"},
    {"homeassistant/button/5f3a9c01b7e2/restart/config",
     R"J({"availability_topic":"sopora/5f3a9c01b7e2/availability","command_topic":"sopora/5f3a9c01b7e2/command","default_entity_id":"button.sopora_5f3a9c01b7e2_restart",)J" +
         kDevice + R"J(,"icon":"mdi:restart","name":"Restart",)J" + kOrigin +
         R"J(,"payload_press":"restart","qos":1,"unique_id":"sopora_5f3a9c01b7e2_restart"})J"},
    {"homeassistant/button/5f3a9c01b7e2/sleep/config",
     R"J({"availability_topic":"sopora/5f3a9c01b7e2/availability","command_topic":"sopora/5f3a9c01b7e2/command","default_entity_id":"button.sopora_5f3a9c01b7e2_sleep",)J" +
         kDevice + R"J(,"icon":"mdi:power-sleep","name":"Sleep",)J" + kOrigin +
         R"J(,"payload_press":"sleep","qos":1,"unique_id":"sopora_5f3a9c01b7e2_sleep"})J"},
    {"homeassistant/binary_sensor/5f3a9c01b7e2/connected/config",
     R"J({"default_entity_id":"binary_sensor.sopora_5f3a9c01b7e2_connected",)J" + kDevice +
         R"J(,"device_class":"connectivity","entity_category":"diagnostic","name":"Sopora connected",)J" + kOrigin +
         R"J(,"payload_off":"offline","payload_on":"online","state_topic":"sopora/5f3a9c01b7e2/availability","unique_id":"sopora_5f3a9c01b7e2_connected"})J"},
    {"homeassistant/sensor/5f3a9c01b7e2/last_action/config",
     R"J({"availability_topic":"sopora/5f3a9c01b7e2/availability","default_entity_id":"sensor.sopora_5f3a9c01b7e2_last_action",)J" +
         kDevice +
         R"J(,"entity_category":"diagnostic","icon":"mdi:history","json_attributes_topic":"sopora/5f3a9c01b7e2/last_action","name":"Last power action",)J" +
         kOrigin +
         R"J(,"state_topic":"sopora/5f3a9c01b7e2/last_action","unique_id":"sopora_5f3a9c01b7e2_last_action","value_template":"{{ value_json.action }} ({{ value_json.sender }})"})J"},
    {"homeassistant/sensor/5f3a9c01b7e2/wake/config",
     R"J({"availability_topic":"sopora/5f3a9c01b7e2/availability","default_entity_id":"sensor.sopora_5f3a9c01b7e2_wake",)J" +
         kDevice +
         R"J(,"entity_category":"diagnostic","icon":"mdi:lan-connect","json_attributes_topic":"sopora/5f3a9c01b7e2/wake","name":"Wake from network",)J" +
         kOrigin +
         R"J(,"state_topic":"sopora/5f3a9c01b7e2/wake","unique_id":"sopora_5f3a9c01b7e2_wake","value_template":"{{ value_json.state }}"})J"},
};

// Answers with the chosen addresses a moment later, or never (a dead DNS server).
class FakeResolver : public sopora::platform::HostResolver {
public:
    void lookup(const QString& host, QObject* context, Done done) override {
        asked << host;
        if (answers) {
            QTimer::singleShot(0, context, [list = addresses, done = std::move(done)] { done(list, {}); });
        }
    }

    QList<QHostAddress> addresses;
    bool answers = true;
    QStringList asked;
};

QJsonObject json(const std::optional<QByteArray>& payload) {
    return payload ? QJsonDocument::fromJson(*payload).object() : QJsonObject();
}

}  // namespace

TEST(MqttModel, NodeIdsAndLoopbackHosts) {
    const std::vector<std::pair<QString, QString>> names{{"Desk PC", "desk_pc"},
                                                         {"  Büro-Rechner 2 ", "b_ro-rechner_2"},
                                                         {"###", "pc"},
                                                         {"", "pc"},
                                                         {"a/b+#c", "a_b_c"}};
    for (const auto& [name, id] : names) {
        EXPECT_EQ(HomeAssistantDiscovery::nodeIdFor(name), id) << name.toStdString();
    }
    const std::vector<std::pair<QString, bool>> hosts{
        {"localhost", true},       {"127.0.0.1", true},        {"127.1.2.3", true},     {"::1", true},
        {"127.0.0.1.evil", false}, {"127.example.org", false}, {"192.168.1.10", false}, {"broker.lan", false}};
    for (const auto& [host, loopback] : hosts) {
        EXPECT_EQ(MqttSettings::isLoopbackHost(host), loopback) << host.toStdString();
    }
    // A plain line off this PC needs the explicit choice; TLS or loopback does not.
    MqttSettings settings{.enabled = true, .host = "broker.lan", .port = 1883, .tls = false};
    EXPECT_EQ(settings.problem(), "mqtt.problem_plain");
    settings.allowPlain = true;
    EXPECT_EQ(settings.problem(), std::nullopt);
    EXPECT_EQ((MqttSettings{.enabled = true, .host = "localhost", .port = 1883, .tls = false}.problem()), std::nullopt);
    EXPECT_EQ((MqttSettings{.enabled = true, .host = "broker.lan"}.problem()), std::nullopt);
    EXPECT_EQ((MqttSettings{.enabled = true, .host = " "}.problem()), "mqtt.problem_no_host");
    // The keep-alive tick comes well before the broker gives up on a silent client (1.5 keep-alives).
    EXPECT_EQ(sopora::MqttClient::tickInterval(60s), 20s);
}

TEST(MqttModel, TheWakeSensorCarriesTheVerdictTheReasonsAndWhatWakeOnLanNeeds) {
    namespace wake = sopora::wake;
    wake::Report report;
    report.fromSleep = wake::Verdict::ready;
    report.fromShutdown = wake::Verdict::ready;
    report.checks = {{wake::CheckId::adapter, wake::CheckResult::ok},
                     {wake::CheckId::firmware, wake::CheckResult::note}};
    report.facts.interfaceName = "enp3s0";
    report.facts.mac = "3C:52:82:5A:1F:07";
    report.facts.broadcast = "192.168.1.255";
    EXPECT_EQ(
        HomeAssistantDiscovery::wakePayload(report),
        R"J({"broadcast_address":"192.168.1.255","from_shutdown":"ready","from_sleep":"ready","interface":"enp3s0","mac":"3c:52:82:5a:1f:07","reasons":[],"state":"ready"})J");

    // Only what keeps it from "ready" is a reason: a problem, or what could not be seen.
    report.fromShutdown = wake::Verdict::notReady;
    report.checks.push_back({wake::CheckId::persistence, wake::CheckResult::problem});
    report.checks.push_back({wake::CheckId::sleepMode, wake::CheckResult::unknown});
    const QJsonObject notReady = json(HomeAssistantDiscovery::wakePayload(report));
    EXPECT_EQ(notReady["state"], "not ready");
    EXPECT_EQ(notReady["from_shutdown"], "not ready");
    EXPECT_EQ(notReady["reasons"].toArray().size(), 2);
}

TEST_F(MqttLink, OffByDefaultItOpensNothing) {
    makeLink();
    keystal::testing::runTask(link->init());
    EXPECT_EQ(link->status(), MqttLinkStatus::off);
    EXPECT_TRUE(link->isIdle()) << "no connection, no timer";
    EXPECT_FALSE(link->settings().enabled);
}

TEST_F(MqttLink, AnnouncesThePcAndCarriesOutAPressOnceThroughTheGate) {
    MosquittoBroker broker({.user = "ha", .password = "s3cret pass"});
    ASSERT_TRUE(broker.start());
    // A press someone left retained would be carried out at every connection: it is ignored.
    press(broker, kCommandTopic, "restart", {"-u", "ha", "-P", "s3cret pass", "-r"});
    ASSERT_TRUE(apply(settingsFor(broker, false, "ha"), "s3cret pass"));
    // The password went to the keychain alone: not to the settings, not to a log line.
    EXPECT_EQ(secrets.entries.value(MqttLinkService::kPasswordKey), "s3cret pass");
    QFile stored(prefs.path());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_FALSE(stored.readAll().contains("s3cret")) << "the password is in the preference file";
    EXPECT_FALSE(logged().join('\n').contains("s3cret")) << "the password was logged";

    Observer observer(observerEndpoint(broker, "ha", "s3cret pass"));
    ASSERT_TRUE(observer.connected());
    ASSERT_TRUE(observer.waitFor(kAvailabilityTopic, "online"));
    // Retained messages arrive in the broker's order, not in the order they were sent.
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(kDiscovery.begin(), kDiscovery.end(),
                           [&](const auto& expected) { return observer.last(expected.first).has_value(); });
    }));
    // Retained, so Home Assistant finds them whenever it (re)connects.
    for (const auto& [topic, payload] : kDiscovery) {
        const auto it = std::find_if(observer.messages.begin(), observer.messages.end(),
                                     [&](const Received& message) { return message.topic == topic; });
        ASSERT_NE(it, observer.messages.end()) << topic.toStdString();
        EXPECT_EQ(it->payload, payload) << topic.toStdString();
        EXPECT_TRUE(it->retained) << topic.toStdString();
    }
    // The wake sensor: the verdict, and what Home Assistant's own wake-on-LAN needs.
    ASSERT_TRUE(waitUntil([&] { return observer.last("sopora/5f3a9c01b7e2/wake").has_value(); }));
    const QJsonObject wakeState = json(observer.last("sopora/5f3a9c01b7e2/wake"));
    EXPECT_EQ(wakeState["mac"], "3c:52:82:5a:1f:07");
    EXPECT_EQ(wakeState["broadcast_address"], "192.168.1.255");
    EXPECT_EQ(wakeState["interface"], "enp3s0");
    EXPECT_EQ(wakeState["state"].toString().toStdString(),
              sopora::wake::verdictText(sopora::wake::overall(*wakeCheck.report())));
    EXPECT_TRUE(wakeState["reasons"].isArray());

    // Another adapter: the device block follows its MAC, and the sensor's state too.
    wakeSystem.facts.mac = "3C:52:82:5A:1F:08";
    keystal::testing::runTask(wakeCheck.check());
    ASSERT_TRUE(waitUntil([&] {
        return json(observer.last("sopora/5f3a9c01b7e2/wake"))["mac"] == "3c:52:82:5a:1f:08" &&
               observer.last("homeassistant/sensor/5f3a9c01b7e2/wake/config")->contains("3c:52:82:5a:1f:08");
    }));

    press(broker, kCommandTopic, "shutdown", {"-u", "ha", "-P", "s3cret pass"});
    ASSERT_TRUE(waitUntil([&] { return record() == QStringList{"systemctl|poweroff"}; }));
    EXPECT_TRUE(screen.contains("[POWER] SHUTDOWN requested by Home Assistant")) << screen.join('\n').toStdString();
    EXPECT_EQ(screen.count("[POWER] SHUTDOWN requested by Home Assistant"), 1);
    // The sensor says what ran and who asked.
    ASSERT_TRUE(waitUntil([&] { return observer.last("sopora/5f3a9c01b7e2/last_action").has_value(); }));
    EXPECT_TRUE(observer.last("sopora/5f3a9c01b7e2/last_action")
                    ->startsWith(R"({"action":"shutdown","sender":"Home Assistant","time":")"));

    // Anything else is ignored and logged once per kind, also across a reconnection that brings the retained
    // press again.
    press(broker, kCommandTopic, "format c:", {"-u", "ha", "-P", "s3cret pass"});
    ASSERT_TRUE(apply(settingsFor(broker, false, "ha"), std::nullopt));
    press(broker, kCommandTopic, "format c:", {"-u", "ha", "-P", "s3cret pass"});
    press(broker, kCommandTopic, "sleep", {"-u", "ha", "-P", "s3cret pass"});
    // The sleep sequence runs to its end (suspend, a pause, the lock) before the test ends, so nothing of it is
    // left pending.
    ASSERT_TRUE(waitUntil([&] { return record().size() == 3; }, 10s));
    EXPECT_EQ(record(), (QStringList{"systemctl|poweroff", "systemctl|suspend", "loginctl|lock-sessions"}));
    EXPECT_EQ(logged().count("Unknown MQTT command \"format c:\" ignored"), 1);
    EXPECT_EQ(logged().count("Retained MQTT command ignored: commands must be sent without retain"), 1);
}

TEST_F(MqttLink, TheNodeIdIsTheInstallsOwnAndALinkSetUpEarlierKeepsItsNode) {
    struct Case {
        QString pcName;
        bool setUpBefore;
        QString expected;  // empty: a fresh random id
    };
    const std::vector<Case> cases{
        {"Desk PC", false, {}},
        // Set up by a version that made the node of the name: Home Assistant keeps its entities.
        {"Desk PC", true, "desk_pc"},
        // ... unless the name had no Latin letters: that "pc" is what clashed, so it gets an id of its own.
        {"Компьютер", true, {}},
    };
    for (const Case& c : cases) {
        keystal::testing::TempPreferenceStore store;
        if (c.setUpBefore) {
            store->setString("mqtt_host", "broker.lan");
            store->setBool("mqtt_enabled", true);
        }
        const QString id = makeLinkOn(*store, c.pcName)->nodeId();
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(QRegularExpression("^[0-9a-f]{12}$").match(id).hasMatch()) << id.toStdString();
        } else {
            EXPECT_EQ(id, c.expected);
        }
        // Made once: the next start, with another name, has the same.
        EXPECT_EQ(makeLinkOn(*store, "Other name")->nodeId(), id) << c.pcName.toStdString();
    }
}

TEST_F(MqttLink, TwoPcsWithoutLatinLettersInTheirNamesStayApartOnOneBroker) {
    MosquittoBroker broker({});
    ASSERT_TRUE(broker.start());
    keystal::testing::TempPreferenceStore firstStore;
    keystal::testing::TempPreferenceStore secondStore;
    const auto first = makeLinkOn(*firstStore, "Компьютер");
    const auto second = makeLinkOn(*secondStore, "書斎のPC");
    first->apply(settingsFor(broker), std::nullopt);
    second->apply(settingsFor(broker), std::nullopt);
    const auto bothConnected = [&] {
        return first->status() == MqttLinkStatus::connected && second->status() == MqttLinkStatus::connected;
    };
    ASSERT_TRUE(waitUntil(bothConnected));
    EXPECT_NE(first->nodeId(), second->nodeId());
    // One client id each: neither knocks the other off the broker.
    EXPECT_FALSE(waitUntil([&] { return !bothConnected(); }, 1500ms));

    // A press for one reaches that one alone.
    Observer observer(observerEndpoint(broker));
    ASSERT_TRUE(observer.connected());
    ASSERT_TRUE(observer.waitFor("sopora/" + second->nodeId() + "/availability", "online"));
    EXPECT_EQ(json(observer.last("homeassistant/button/" + second->nodeId() + "/shutdown/config"))["device"]
                  .toObject()["name"],
              "書斎のPC");
    press(broker, "sopora/" + first->nodeId() + "/command", "shutdown");
    ASSERT_TRUE(waitUntil([&] { return !record().isEmpty(); }));
    EXPECT_FALSE(waitUntil([&] { return record().size() > 1; }, 500ms));
    EXPECT_EQ(record(), QStringList{"systemctl|poweroff"});
    first->shutdown();
    second->shutdown();
}

TEST_F(MqttLink, ARenameKeepsTheDevice) {
    MosquittoBroker broker({});
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(apply(settingsFor(broker), std::nullopt));
    Observer observer(observerEndpoint(broker));
    ASSERT_TRUE(observer.connected());
    const QString config = "homeassistant/button/5f3a9c01b7e2/shutdown/config";
    ASSERT_TRUE(observer.waitFor(config, kDiscovery.front().second));

    MqttSettings renamed = settingsFor(broker);
    renamed.deviceName = "Büro";
    ASSERT_TRUE(apply(renamed, std::nullopt));
    // The same topics and unique ids under the new name; the device was never removed.
    ASSERT_TRUE(waitUntil([&] { return json(observer.last(config))["device"].toObject()["name"] == "Büro"; }));
    EXPECT_EQ(json(observer.last(config))["unique_id"], "sopora_5f3a9c01b7e2_shutdown");
    EXPECT_TRUE(std::none_of(observer.messages.begin(), observer.messages.end(), [](const Received& message) {
        return message.payload.isEmpty();
    })) << "a removal was published";
}

TEST_F(MqttLink, TestModeAndTheGracePeriodHoldForHomeAssistantToo) {
    MosquittoBroker broker({});
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(apply(settingsFor(broker), std::nullopt));

    keystal::testing::runTask(security.setTestMode(true));
    press(broker, kCommandTopic, "restart");
    ASSERT_TRUE(waitUntil([&] {
        return screen.contains("[RESTART] RESTART requested by Home Assistant (test mode: not run)");
    })) << screen.join('\n').toStdString()
        << "\n"
        << logged().join('\n').toStdString();

    keystal::testing::runTask(security.setTestMode(false));
    ASSERT_TRUE(gate.setGracePeriodSeconds(10));
    press(broker, kCommandTopic, "sleep");
    ASSERT_TRUE(waitUntil([&] { return gate.pendingAction() == sopora::protocol::PowerAction::sleep; }));
    EXPECT_TRUE(screen.contains("[POWER] SLEEP on this PC in 10 s unless cancelled"));
    EXPECT_TRUE(gate.cancel());
    press(broker, kCommandTopic, "shutdown");
    ASSERT_TRUE(waitUntil([&] { return gate.pendingAction() == sopora::protocol::PowerAction::shutdown; }));
    sopora::testing::FakeCountdownClock::advance(*clock, 11s);
    ASSERT_TRUE(waitUntil([&] { return !record().isEmpty(); }));
    EXPECT_EQ(record(), QStringList{"systemctl|poweroff"}) << "only the press that was not cancelled ran";
}

TEST_F(MqttLink, ASecondPressRunsAndAnOversizedPayloadIsDroppedUnread) {
    MosquittoBroker broker({});
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(apply(settingsFor(broker), std::nullopt));
    ASSERT_TRUE(gate.setGracePeriodSeconds(10));

    // Shut down, cancelled at the PC, shut down again a moment later: the second press is a press of its own.
    press(broker, kCommandTopic, "shutdown");
    ASSERT_TRUE(waitUntil([&] { return gate.pendingAction() == sopora::protocol::PowerAction::shutdown; }));
    EXPECT_TRUE(gate.cancel());
    press(broker, kCommandTopic, "shutdown");
    ASSERT_TRUE(waitUntil([&] { return gate.pendingAction() == sopora::protocol::PowerAction::shutdown; }))
        << logged().join('\n').toStdString();
    EXPECT_EQ(screen.count("[POWER] SHUTDOWN requested by Home Assistant"), 2) << screen.join('\n').toStdString();
    EXPECT_TRUE(gate.cancel());

    // A command padded to 1 MiB would read as "shutdown" once trimmed: it is not read at all, and logged once.
    QTemporaryDir dir;
    QFile big(dir.filePath("big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write("shutdown" + QByteArray(1024 * 1024, ' '));
    big.close();
    for (int i = 0; i < 2; ++i) {
        press(broker, kCommandTopic, {}, {"-f", big.fileName()});
    }
    press(broker, kCommandTopic, "restart");
    ASSERT_TRUE(waitUntil([&] { return gate.pendingAction() == sopora::protocol::PowerAction::restart; }));
    EXPECT_EQ(screen.count("[POWER] SHUTDOWN requested by Home Assistant"), 2) << screen.join('\n').toStdString();
    const QString dropped = "MQTT command of 1048584 bytes ignored unread: commands are at most 64 bytes";
    EXPECT_EQ(logged().count(dropped), 1) << logged().join('\n').toStdString();
    EXPECT_TRUE(gate.cancel());
    EXPECT_TRUE(record().isEmpty());
}

TEST_F(MqttLink, ANameIsResolvedWithoutBlockingAndEachAddressIsTried) {
    MosquittoBroker broker({});
    ASSERT_TRUE(broker.start());
    FakeResolver resolver;
    sopora::platform::ScopedHostResolver scopedResolver{resolver};
    // The broker listens on 127.0.0.1 alone: the first address refuses.
    resolver.addresses = {QHostAddress("::1"), QHostAddress("127.0.0.1")};
    MqttSettings settings = settingsFor(broker);
    settings.host = "broker.test";
    settings.allowPlain = true;
    ASSERT_TRUE(apply(settings, std::nullopt));
    EXPECT_EQ(resolver.asked, QStringList{"broker.test"});

    // A resolver that never answers holds up nothing: the event loop's watchdog keeps ticking.
    resolver.answers = false;
    int ticks = 0;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] { ++ticks; });
    watchdog.start(10ms);
    link->apply(settings, std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return ticks >= 30; }, 3s)) << ticks;
    EXPECT_EQ(link->status(), MqttLinkStatus::connecting);
    EXPECT_EQ(resolver.asked.size(), 2);
}

TEST_F(MqttLink, UnreachableAtStartThenReconnectsAfterTheBrokerRestarts) {
    MosquittoBroker broker({});
    ASSERT_TRUE(broker.start());
    broker.stop();
    // Nobody listens yet: the link keeps trying with growing pauses.
    ASSERT_TRUE(apply(settingsFor(broker), std::nullopt, MqttLinkStatus::retrying));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitUntil([&] { return link->status() == MqttLinkStatus::connected; }, 5s));

    // A crash of the broker forgets everything (no persistence): the link comes back and announces itself again.
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return link->status() == MqttLinkStatus::retrying; }, 15s));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitUntil([&] { return link->status() == MqttLinkStatus::connected; }, 5s));
    Observer observer(observerEndpoint(broker));
    ASSERT_TRUE(observer.connected());
    EXPECT_TRUE(observer.waitFor(kAvailabilityTopic, "online"));
    EXPECT_TRUE(observer.waitFor("homeassistant/button/5f3a9c01b7e2/shutdown/config", kDiscovery.front().second));
    EXPECT_EQ(screen.count("[MQTT] Connected to 127.0.0.1:" + QString::number(broker.port()) + " as \"Desk PC\""), 2);
}

TEST_F(MqttLink, RetriesWithJitterReadThePasswordOnceAndAKeychainThatCannotStoreStopsTheLink) {
    MosquittoBroker broker({.user = "ha", .password = "pw"});
    ASSERT_TRUE(broker.start());
    broker.stop();
    secrets.entries.insert(MqttLinkService::kPasswordKey, "pw");
    makeLink();
    // Each pause lies between the half and the whole of its doubling step (100, 200, 400, 400 ms), not on it.
    std::vector<std::chrono::milliseconds> delays;
    QObject::connect(link.get(), &MqttLinkService::statusChanged, [&] {
        if (link->status() == MqttLinkStatus::retrying) {
            delays.push_back(link->retryDelay());
        }
    });
    link->apply(settingsFor(broker, false, "ha"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return delays.size() >= 4; }, 5s));
    const std::vector<std::chrono::milliseconds> steps{100ms, 200ms, 400ms, 400ms};
    bool onAStep = true;
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_GE(delays[i], steps[i] / 2) << i;
        EXPECT_LE(delays[i], steps[i]) << i;
        onAStep = onAStep && delays[i] == steps[i];
    }
    EXPECT_FALSE(onAStep) << "no jitter";
    EXPECT_EQ(secrets.reads, 1) << "the keychain was asked at every attempt";
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitUntil([&] { return link->status() == MqttLinkStatus::connected; }, 5s));

    // A keychain that cannot store the new password: the link says so and waits for the user, retrying nothing.
    secrets.failing = true;
    std::optional<bool> stored;
    link->apply(settingsFor(broker, false, "ha"), QString("new pw"), [&](bool ok, const QString&) { stored = ok; });
    ASSERT_TRUE(waitUntil([&] { return stored.has_value(); }));
    EXPECT_FALSE(*stored);
    EXPECT_EQ(link->status(), MqttLinkStatus::failed);
    EXPECT_EQ(link->statusDetail(), "the keychain could not store the password: the keychain is locked");
    EXPECT_TRUE(link->isIdle()) << "no connection, no timer";
    const int reads = secrets.reads;
    EXPECT_FALSE(waitUntil([&] { return !link->isIdle() || secrets.reads != reads; }, 500ms));
}

TEST_F(MqttLink, SwitchedOffItRemovesItsDiscoveryAndKeepsNothingRunning) {
    MosquittoBroker broker({});
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(apply(settingsFor(broker), std::nullopt));
    Observer observer(observerEndpoint(broker));
    ASSERT_TRUE(observer.connected());
    ASSERT_TRUE(observer.waitFor(kAvailabilityTopic, "online"));

    MqttSettings off = settingsFor(broker);
    off.enabled = false;
    ASSERT_TRUE(apply(off, std::nullopt, MqttLinkStatus::off));
    for (const auto& [topic, payload] : kDiscovery) {
        EXPECT_TRUE(observer.waitFor(topic, QByteArray())) << topic.toStdString();
    }

    EXPECT_TRUE(observer.waitFor(kAvailabilityTopic, "offline"));
    EXPECT_TRUE(link->isIdle()) << "no connection, no timer";

    // Nothing of the device is left on the broker for Home Assistant to find.
    Observer late(observerEndpoint(broker));
    ASSERT_TRUE(late.connected());
    EXPECT_FALSE(waitUntil(
        [&] {
            return late.last(kDiscovery.front().first).has_value() || late.last("sopora/5f3a9c01b7e2/wake").has_value();
        },
        500ms));
}

TEST_F(MqttLink, WhatAnotherPrefixOrASwitchOffWhileUnconnectedLeftIsClearedAtTheNextConnection) {
    MosquittoBroker broker({});
    ASSERT_TRUE(broker.start());
    MosquittoBroker gone({});
    ASSERT_TRUE(gone.start());
    gone.stop();
    ASSERT_TRUE(apply(settingsFor(broker), std::nullopt));
    Observer observer(observerEndpoint(broker));
    ASSERT_TRUE(observer.connected());
    const QString config = "homeassistant/button/5f3a9c01b7e2/shutdown/config";
    ASSERT_TRUE(observer.waitFor(config, kDiscovery.front().second));

    // Pointed at a broker that is not there, then switched off: nothing could be removed at the time.
    ASSERT_TRUE(apply(settingsFor(gone), std::nullopt, MqttLinkStatus::retrying));
    MqttSettings off = settingsFor(gone);
    off.enabled = false;
    ASSERT_TRUE(apply(off, std::nullopt, MqttLinkStatus::off));
    EXPECT_EQ(observer.last(config), kDiscovery.front().second);

    // Back on, under a prefix of the user's: the old configs go, the new ones come.
    MqttSettings moved = settingsFor(broker);
    moved.discoveryPrefix = " /ha-test/ ";
    ASSERT_TRUE(apply(moved, std::nullopt));
    EXPECT_TRUE(observer.waitFor(config, QByteArray()));
    for (const auto& [topic, payload] : kDiscovery) {
        const QString movedTopic = QString(topic).replace("homeassistant/", "ha-test/");
        EXPECT_TRUE(observer.waitFor(movedTopic, payload)) << movedTopic.toStdString();
        EXPECT_TRUE(observer.waitFor(topic, QByteArray())) << topic.toStdString();
    }
    // The sensors' states stay: they are the same device's.
    EXPECT_NE(observer.last("sopora/5f3a9c01b7e2/wake"), QByteArray());
}

TEST_F(MqttLink, AWrongPasswordIsRefusedOnceAndNotRetried) {
    MosquittoBroker broker({.user = "ha", .password = "right"});
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(apply(settingsFor(broker, false, "ha"), "wrong", MqttLinkStatus::refusedCredentials));
    const QString line = "[MQTT] 127.0.0.1:" + QString::number(broker.port()) +
                         " refused the user name or password; not trying again until the settings change";
    EXPECT_TRUE(screen.contains(line)) << screen.join('\n').toStdString();
    // Several retry periods later the broker has still seen one attempt.
    EXPECT_FALSE(waitUntil([&] { return link->status() != MqttLinkStatus::refusedCredentials; }, 1s));
    broker.stop();
    EXPECT_EQ(broker.output().count("New connection from"), 1) << broker.output().toStdString();

    // The connection test says the same for the dialog.
    ASSERT_TRUE(broker.start());
    std::optional<sopora::MqttTestResult> result;
    link->testConnection(settingsFor(broker, false, "ha"), QString("wrong"),
                         [&](const sopora::MqttTestResult& r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->status, MqttLinkStatus::refusedCredentials);
    result.reset();
    link->testConnection(settingsFor(broker, false, "ha"), QString("right"),
                         [&](const sopora::MqttTestResult& r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok) << result->detail.toStdString();
}

TEST_F(MqttLink, TlsTrustsTheGivenCaAndRefusesACertificateItCannotVerify) {
    const sopora::testing::TestCertificates* certificates = sopora::testing::testCertificates();
    ASSERT_NE(certificates, nullptr);
    MosquittoBroker broker({.tls = true});
    ASSERT_TRUE(broker.start());

    MqttSettings settings = settingsFor(broker, true);
    settings.caFile = certificates->caFile;
    ASSERT_TRUE(apply(settings, std::nullopt));

    // Another CA signed nothing the broker shows, and the system's CAs know neither.
    settings.caFile = certificates->otherCaFile;
    ASSERT_TRUE(apply(settings, std::nullopt, MqttLinkStatus::refusedCertificate));
    EXPECT_EQ(link->statusDetail(), "self-signed certificate in certificate chain");
    EXPECT_TRUE(screen.contains("[MQTT] The certificate of 127.0.0.1:" + QString::number(broker.port()) +
                                " is not trusted (self-signed certificate in certificate chain); not connecting until "
                                "the settings change"))
        << screen.join('\n').toStdString();
    EXPECT_FALSE(waitUntil([&] { return link->status() != MqttLinkStatus::refusedCertificate; }, 500ms));

    // A plain client on the TLS port gets nowhere either.
    settings.tls = false;
    ASSERT_TRUE(apply(settings, std::nullopt, MqttLinkStatus::retrying));
}
