// The built sopora_desktop in a real notification area: a virtual X display (Xvfb, no network listener) with an
// XEmbed tray host (trayer). Started for the log-on it sits hidden in the tray; a click on its icon brings the
// window back. Skipped where the three programs are missing (scripts/install-deps.sh tray installs them). The app
// runs behind a program fence: recording stubs and the three tools alone on PATH, temporary user folders, its
// server on 127.0.0.1 and its web site served by the test.

#include "core/desktop_config.hpp"
#include "fenced_environment.hpp"
#include "loopback_http_server.hpp"
#include "sopora/testing/program_fence.hpp"
#include "test_environment.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using keystal::testing::waitUntil;

namespace {

class TrayHostEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "trayer", "xdotool"}) {
            if (fence.tool(program).empty()) {
                GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh tray)";
            }
        }
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(fence.sound());
        env = sopora::testing::fencedEnvironment(fence, root.path());
        site.setReply({.status = 200, .body = sopora::appVersion().toUtf8()});
        env.insert("SOPORA_WEB_SITE", site.url(QString()).toString());
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");
        // A minimized start serves the phone at once: never on the real default port.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        QSettings prefs(root.filePath("config/Sopora/sopora_desktop.conf"), QSettings::IniFormat);
        prefs.setValue("server_port", probe.serverPort());

        // Xvfb picks a free display itself and writes its number once it accepts clients, so tests that run side
        // by side never race for the same number.
        start(xvfb, "Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        QByteArray number;
        ASSERT_TRUE(waitUntil(
            [&] {
                number += xvfb.readAllStandardOutput();
                return number.contains('\n');
            },
            std::chrono::seconds(20)));
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        env.insert("DISPLAY", display);
        // The socket appears a moment before the server answers; a tray host started too early gives up.
        // Generous deadlines: on a busy machine the display and the tray host take a while to come up.
        ASSERT_TRUE(waitUntil([&] { return !xdotool({"getdisplaygeometry"}).isEmpty(); }, std::chrono::seconds(20)));
        if (trayHostFirst()) {
            startTrayHost();
        }
    }

    // Whether the tray host is up before the test starts the app.
    virtual bool trayHostFirst() const { return true; }

    void startTrayHost() {
        start(trayer, "trayer",
              {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--heighttype", "pixel",
               "--height", "32", "--SetDockType", "true"});
        ASSERT_TRUE(waitUntil(
            [&] {
                return !xdotool({"search", "--class", "trayer"}).isEmpty();
            },
            std::chrono::seconds(20)));
    }

    void TearDown() override {
        for (QProcess* process : {&app, &trayer, &xvfb}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(3000)) {
                    process->kill();
                    process->waitForFinished(3000);
                }
            }
        }
    }

    // A tool by its path inside the fence, the app by its own.
    void start(QProcess& process, const char* program, const QStringList& args) {
        const std::filesystem::path tool = fence.tool(program);
        process.setProcessEnvironment(env);
        process.start(tool.empty() ? QString::fromLatin1(program) : QString::fromStdString(tool.string()), args);
        ASSERT_TRUE(process.waitForStarted(5000)) << program;
    }

    // xdotool's output, trimmed; empty when it found nothing.
    QString xdotool(const QStringList& args) {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(QString::fromStdString(fence.tool("xdotool").string()), args);
        tool.waitForFinished(5000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    sopora::testing::ProgramFence fence{{"Xvfb", "trayer", "xdotool"}};
    sopora::testing::LoopbackHttpServer site;
    QTemporaryDir root;
    QString display;
    QProcessEnvironment env;
    QProcess xvfb;
    QProcess trayer;
    QProcess app;
};

// A log-on start can beat the panel: the tray host comes a few seconds after the app.
class LateTrayHostEndToEnd : public TrayHostEndToEnd {
protected:
    bool trayHostFirst() const override { return false; }
};

TEST_F(LateTrayHostEndToEnd, AMinimizedStartGetsItsIconWhenTheTrayHostComesLater) {
    start(app, SOPORA_DESKTOP_BINARY, {"--minimized"});
    QTest::qWait(4000);
    ASSERT_TRUE(xdotool({"search", "--name", "^Sopora Desktop$"}).isEmpty()) << "an icon with no tray to hold it";

    startTrayHost();
    EXPECT_TRUE(waitUntil(
        [&] {
            return !xdotool({"search", "--name", "^Sopora Desktop$"}).isEmpty();
        },
        std::chrono::seconds(8)))
        << "the icon did not come to the tray host";
    EXPECT_TRUE(xdotool({"search", "--onlyvisible", "--name", "^Sopora Desktop$"}).isEmpty())
        << "the window stays hidden";
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(TrayHostEndToEnd, AClickOnTheTrayIconBringsTheHiddenWindowBack) {
    start(app, SOPORA_DESKTOP_BINARY, {"--minimized"});
    // The icon is embedded in the tray host; the window stays hidden.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !xdotool({"search", "--name", "^Sopora Desktop$"}).isEmpty();
        },
        std::chrono::seconds(20)));
    QTest::qWait(2000);  // the tray host lays the icon out after it docked
    ASSERT_TRUE(xdotool({"search", "--onlyvisible", "--name", "^Sopora Desktop$"}).isEmpty());

    // The tray host's strip is its widest window; the icon is the only one in it.
    int x = 0, y = 0, width = 0, height = 0;
    for (const QString& window : xdotool({"search", "--class", "trayer"}).split('\n')) {
        QHash<QString, int> values;
        for (const QString& line : xdotool({"getwindowgeometry", "--shell", window}).split('\n')) {
            const QStringList pair = line.split('=');
            if (pair.size() == 2) {
                values.insert(pair[0], pair[1].toInt());
            }
        }
        if (values.value("WIDTH") > width) {
            x = values.value("X");
            y = values.value("Y");
            width = values.value("WIDTH");
            height = values.value("HEIGHT");
        }
    }
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    bool shown = false;
    // Its exact place inside the host is the host's business: try along the strip until the window appears.
    for (int offset = width - height / 2; offset > 0 && !shown; offset -= height / 2) {
        xdotool({"mousemove", "--sync", QString::number(x + offset), QString::number(y + height / 2), "click", "1"});
        shown = waitUntil(
            [&] {
                return !xdotool({"search", "--onlyvisible", "--name", "^Sopora Desktop$"}).isEmpty();
            },
            std::chrono::seconds(3));
    }
    EXPECT_TRUE(shown) << "the window did not come back";
    EXPECT_EQ(app.state(), QProcess::Running);
    // The window, once shown, checked for updates with the test's own site.
    EXPECT_TRUE(waitUntil([&] { return site.requests() > 0; }, std::chrono::seconds(20)));
}

// The window system shows the title as the window sets it, with nothing appended.
TEST_F(TrayHostEndToEnd, TheStandaloneWindowIsTitledExactly) {
    const QString install = root.filePath("app");
    ASSERT_TRUE(QDir().mkpath(install));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SOPORA_DESKTOP_BINARY), install + "/sopora_desktop"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SOPORA_SERVER_BINARY), install + "/Sopora Server"));
    QFile(install + "/standalone.mode").open(QIODevice::WriteOnly);
    // Not minimized: the window shows and the server is not started.
    start(app, qPrintable(install + "/sopora_desktop"), {});
    EXPECT_TRUE(waitUntil(
        [&] {
            return !xdotool({"search", "--onlyvisible", "--name", "^Sopora Desktop - Standalone$"}).isEmpty();
        },
        std::chrono::seconds(20)))
        << xdotool({"search", "--onlyvisible", "--name", "Sopora"}).toStdString();
    // A server started from the copy outlives the app by design; this test's one must not outlive the test.
    app.terminate();
    app.waitForFinished(5000);
    const QString server = QFileInfo(install + "/Sopora Server").canonicalFilePath();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == server) {
            ::kill(pid.toInt(), SIGTERM);
        }
    }
}

}  // namespace
