// The built sopora_desktop with the MQTT link on, behind a program fence (its own user folders, only recording
// stubs on PATH, dead D-Bus addresses): a press sent with mosquitto_pub makes the stub record one shutdown, and the
// broker publishes the last will "offline" when the app is killed.

#include "fenced_environment.hpp"
#include "mosquitto_broker.hpp"
#include "mqtt_observer.hpp"
#include "sopora/testing/program_fence.hpp"
#include "test_environment.hpp"

#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using keystal::testing::waitUntil;
using sopora::testing::MosquittoBroker;
using namespace std::chrono_literals;

TEST(MqttBinary, APressRunsTheStubOnceAndAKillLeavesTheLastWill) {
    sopora::testing::ProgramFence fence;
    ASSERT_TRUE(fence.sound());
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    MosquittoBroker broker({});
    ASSERT_TRUE(broker.start());

    QProcessEnvironment env = sopora::testing::fencedEnvironment(fence, root.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sopora-tests-no-bus");
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/sopora-tests-no-bus");
    {
        QSettings prefs(root.filePath("config/Sopora/sopora_desktop.conf"), QSettings::IniFormat);
        // A minimized start serves the phone at once: never on the real default port.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        prefs.setValue("server_port", probe.serverPort());
        prefs.setValue("mqtt_enabled", true);
        prefs.setValue("mqtt_host", "127.0.0.1");
        prefs.setValue("mqtt_port", broker.port());
        prefs.setValue("mqtt_tls", false);
        prefs.setValue("mqtt_device_name", "Test PC");
    }

    sopora::testing::Observer observer({.host = "127.0.0.1",
                                        .port = broker.port(),
                                        .tls = false,
                                        .caFile = {},
                                        .user = {},
                                        .password = {},
                                        .clientId = {},
                                        .keepAlive = 30s,
                                        .willTopic = {},
                                        .willPayload = {}});
    ASSERT_TRUE(observer.connected());

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(SOPORA_DESKTOP_BINARY, {"--minimized"});
    ASSERT_TRUE(app.waitForStarted(10000));
    ASSERT_TRUE(observer.waitFor("sopora/test_pc/availability", "online", 30s)) << app.readAll().toStdString();

    QProcess pub;
    pub.start(sopora::testing::inheritedTool("mosquitto_pub"),
              {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1", "-t", "sopora/test_pc/command", "-m",
               "shutdown"});
    ASSERT_TRUE(pub.waitForFinished(10000));
    ASSERT_TRUE(waitUntil([&] { return !fence.recorded().empty(); }, 10s)) << app.readAll().toStdString();
    EXPECT_EQ(fence.recorded(), std::vector<std::string>{"systemctl|poweroff"});
    ASSERT_TRUE(waitUntil([&] { return observer.last("sopora/test_pc/last_action").has_value(); }));

    // No goodbye: the broker speaks for the app.
    app.kill();
    ASSERT_TRUE(app.waitForFinished(5000));
    EXPECT_TRUE(observer.waitFor("sopora/test_pc/availability", "offline", 10s));
    EXPECT_EQ(fence.recorded(), std::vector<std::string>{"systemctl|poweroff"});
}
