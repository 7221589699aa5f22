// The built sopora_desktop in a real notification area: a virtual X display (Xvfb, no network listener) with an
// XEmbed tray host (trayer). Started for the log-on it sits hidden in the tray; a click on its icon brings the
// window back. Skipped where the three programs are missing (scripts/install-deps.sh tray installs them). The app
// runs behind a program fence: recording stubs and the three tools alone on PATH, temporary user folders, its
// server on 127.0.0.1 and its web site served by the test.

#include "core/desktop_config.hpp"
#include "desktop_test_support.hpp"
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
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using keystal::testing::waitUntil;

namespace {

// Each wait below ends as soon as its witness shows; the deadline only bounds a failure. It is generous: on a busy
// machine the display, the tray host and the app each take a while to come up.
constexpr std::chrono::seconds kDeadline{60};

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
        const int leased = sopora::testing::freeTcpPort();
        QSettings prefs(root.filePath("config/Sopora/sopora_desktop.conf"), QSettings::IniFormat);
        prefs.setValue("server_port", leased);

        // Xvfb picks a free display itself and writes its number once it accepts clients, so tests that run side
        // by side never race for the same number. Without -noreset it starts afresh each time its last client
        // leaves, as every xdotool query below does, and refuses whoever connects meanwhile: a tray host or an app
        // started then gives up at once ("cannot open display"), the more often the busier the machine.
        start(xvfb, "Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"});
        QByteArray number;
        ASSERT_TRUE(waitUntil(
            [&] {
                number += xvfb.readAllStandardOutput();
                return number.contains('\n');
            },
            kDeadline));
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        env.insert("DISPLAY", display);
        // The socket appears a moment before the server answers; a tray host started too early gives up.
        // Generous deadlines: on a busy machine the display and the tray host take a while to come up.
        ASSERT_TRUE(waitUntil([&] { return !xdotool({"getdisplaygeometry"}).isEmpty(); }, kDeadline));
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
        // A tray host that could not start ends at once: that ends the wait too, and says why.
        ASSERT_TRUE(windowShowsWhileRunning(trayer, {"search", "--class", "trayer"}))
            << "the tray host ended: " << trayer.readAllStandardError().toStdString();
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

    // Whether xdotool finds a window with `search` while `process` runs; an ended process ends the wait at once.
    bool windowShowsWhileRunning(const QProcess& process, const QStringList& search) {
        return waitUntil([&] { return !xdotool(search).isEmpty() || process.state() == QProcess::NotRunning; },
                         kDeadline) &&
               process.state() == QProcess::Running;
    }

    // Whether the app has written `text` (its console lines on stdout, its log on stderr in a debug build),
    // waiting for it; what it wrote gathers in appOutput.
    bool appSays(const QString& text, std::chrono::milliseconds deadline = kDeadline) {
        return waitUntil(
                   [&] {
                       static const QRegularExpression kAnsi(QStringLiteral("\x1b\\[[0-9;]*m"));
                       appOutput +=
                           QString::fromUtf8(app.readAllStandardOutput() + app.readAllStandardError()).remove(kAnsi);
                       return appOutput.contains(text) || app.state() == QProcess::NotRunning;
                   },
                   deadline) &&
               appOutput.contains(text);
    }

    // A window's place on the screen, as xdotool reports it; empty when it has none.
    QRect geometry(const QString& window) {
        QHash<QString, int> values;
        for (const QString& line : xdotool({"getwindowgeometry", "--shell", window}).split('\n')) {
            const QStringList pair = line.split('=');
            if (pair.size() == 2) {
                values.insert(pair[0], pair[1].toInt());
            }
        }
        return {values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT")};
    }

    // The app's tray icon, once the tray host has laid it out: a window of the app's class inside the host's strip
    // (the host's widest window), larger than the 1x1 it starts at. Invalid until then.
    QRect trayIconPlace() {
        QRect strip;
        for (const QString& window : xdotool({"search", "--class", "trayer"}).split('\n', Qt::SkipEmptyParts)) {
            const QRect place = geometry(window);
            if (place.width() > strip.width()) {
                strip = place;
            }
        }
        for (const QString& window :
             xdotool({"search", "--classname", "sopora_desktop"}).split('\n', Qt::SkipEmptyParts)) {
            const QRect place = geometry(window);
            if (place.width() > 1 && place.height() > 1 && strip.contains(place)) {
                return place;
            }
        }
        return {};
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
    QString appOutput;
};

// A log-on start can beat the panel: the tray host comes a few seconds after the app.
class LateTrayHostEndToEnd : public TrayHostEndToEnd {
protected:
    bool trayHostFirst() const override { return false; }
};

TEST_F(LateTrayHostEndToEnd, AMinimizedStartGetsItsIconWhenTheTrayHostComesLater) {
    start(app, SOPORA_DESKTOP_BINARY, {"--minimized"});
    // The witnesses that the app has looked for a tray, found none, and gone on to its minimized start.
    ASSERT_TRUE(appSays("⚠️ No system tray available: running without a tray icon until one appears"))
        << appOutput.toStdString();
    ASSERT_TRUE(appSays("🚀 Starting minimized...")) << appOutput.toStdString();
    ASSERT_TRUE(xdotool({"search", "--name", "^Sopora Desktop$"}).isEmpty()) << "an icon with no tray to hold it";

    startTrayHost();
    EXPECT_TRUE(windowShowsWhileRunning(app, {"search", "--name", "^Sopora Desktop$"}))
        << "the icon did not come to the tray host";
    EXPECT_TRUE(xdotool({"search", "--onlyvisible", "--name", "^Sopora Desktop$"}).isEmpty())
        << "the window stays hidden";
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(TrayHostEndToEnd, AClickOnTheTrayIconBringsTheHiddenWindowBack) {
    start(app, SOPORA_DESKTOP_BINARY, {"--minimized"});
    // The icon is embedded in the tray host; the window stays hidden.
    ASSERT_TRUE(windowShowsWhileRunning(app, {"search", "--name", "^Sopora Desktop$"}));
    // The witness that the tray host has laid the icon out: the app's window of its own class lies inside the
    // host's strip, at its full size. Its place there is read, not guessed, and clicked once.
    QRect icon;
    ASSERT_TRUE(waitUntil(
        [&] {
            icon = trayIconPlace();
            return icon.isValid();
        },
        kDeadline))
        << xdotool({"search", "--classname", "sopora_desktop"}).toStdString();
    ASSERT_TRUE(xdotool({"search", "--onlyvisible", "--name", "^Sopora Desktop$"}).isEmpty());

    xdotool(
        {"mousemove", "--sync", QString::number(icon.center().x()), QString::number(icon.center().y()), "click", "1"});
    EXPECT_TRUE(waitUntil(
        [&] {
            return !xdotool({"search", "--onlyvisible", "--name", "^Sopora Desktop$"}).isEmpty();
        },
        kDeadline))
        << "the window did not come back";
    EXPECT_EQ(app.state(), QProcess::Running);
    // The window, once shown, checked for updates with the test's own site.
    EXPECT_TRUE(waitUntil([&] { return site.requests() > 0; }, kDeadline));
}

// The window system shows the title as the window sets it, with nothing appended.
TEST_F(TrayHostEndToEnd, TheStandaloneWindowIsTitledExactly) {
    const QString install = root.filePath("app");
    ASSERT_TRUE(QDir().mkpath(install));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SOPORA_DESKTOP_BINARY), install + "/sopora_desktop"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SOPORA_SERVER_BINARY), install + "/Sopora Server"));
    QFile(install + "/standalone.mode").open(QIODevice::WriteOnly);
    // Not minimized, and nothing starts at boot (the fence's systemctl says so): the window is shown with its title
    // and stays.
    start(app, qPrintable(install + "/sopora_desktop"), {});
    // An app that could not start (no display, say) ends the wait at once.
    EXPECT_TRUE(windowShowsWhileRunning(app, {"search", "--name", "^Sopora Desktop - Standalone$"}))
        << xdotool({"search", "--onlyvisible", "--name", "Sopora"}).toStdString() << "\nThe app wrote:\n"
        << (appSays(QStringLiteral("\x01"), std::chrono::seconds(0)), appOutput.toStdString());
    // A server started from the copy outlives the app by design; this test's one must not outlive the test.
    app.terminate();
    app.waitForFinished(5000);
    for (const qint64 pid : sopora::testing::processesUnder(QFileInfo(install).canonicalFilePath(), "Sopora Server")) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
}

}  // namespace
