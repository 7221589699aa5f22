// The built sopora_desktop, started the way a user starts it but offscreen, behind a program fence: its own
// temporary user folders, only recording stubs on PATH, its server on 127.0.0.1 and its web site served by the test.

#include "core/desktop_config.hpp"
#include "desktop_test_support.hpp"
#include "fenced_environment.hpp"
#include "loopback_http_server.hpp"
#include "phone.hpp"
#include "platform/linux/linux_server_process.hpp"
#include "sopora/testing/program_fence.hpp"
#include "test_environment.hpp"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using keystal::testing::runTask;
using keystal::testing::waitUntil;
using sopora::testing::Phone;
using sopora::testing::processesUnder;

namespace {

QString withoutColours(QString text) {
    static const QRegularExpression kAnsi(QStringLiteral("\x1b\\[[0-9;]*m"));
    return text.remove(kAnsi);
}

class DesktopBinary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(fence.sound());
        env = sopora::testing::fencedEnvironment(fence, root.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The update check of a window that shows asks this site, never the product's.
        site.setReply({.status = 200, .body = sopora::appVersion().toUtf8()});
        env.insert("SOPORA_WEB_SITE", site.url(QString()).toString());
        // A minimized start serves the phone at once: never on the real default port.
        const int leased = sopora::testing::freeTcpPort();
        QSettings prefs(root.filePath("config/Sopora/sopora_desktop.conf"), QSettings::IniFormat);
        prefs.setValue("server_port", leased);
        port = leased;
    }

    QStringList stubRecord() const { return sopora::testing::recordedCalls(fence); }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        // A standalone server this test's installation left running.
        for (const qint64 pid : processesUnder(root.path())) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }

    void start(const QStringList& args, const QString& program = QStringLiteral(SOPORA_DESKTOP_BINARY)) {
        app.setProcessEnvironment(env);
        app.start(program, args);
        ASSERT_TRUE(app.waitForStarted(10000));
    }

    bool waitForOutput(const QString& text) {
        return waitUntil(
                   [&] {
                       out += QString::fromUtf8(app.readAllStandardOutput());
                       err += withoutColours(QString::fromUtf8(app.readAllStandardError()));
                       return out.contains(text) || err.contains(text) || app.state() == QProcess::NotRunning;
                   },
                   std::chrono::seconds(20)) &&
               (out.contains(text) || err.contains(text));
    }

    // A minimized start, which serves at once, and a phone connected to it; null when either did not happen.
    std::unique_ptr<Phone> startServingAndConnect() {
        start({"--minimized"});
        if (!waitForOutput("🚀 Starting minimized...")) {
            ADD_FAILURE() << out.toStdString() << err.toStdString();
            return nullptr;
        }
#ifdef QT_DEBUG
        if (!waitForOutput(QStringLiteral("Listening on port %1").arg(port))) {
            ADD_FAILURE() << out.toStdString();
            return nullptr;
        }
#endif
        return connectPhone();
    }

    // The listener may come up a moment after the console line.
    std::unique_ptr<Phone> connectPhone() {
        std::unique_ptr<Phone> phone;
        const bool connected = waitUntil([&] {
            phone = std::make_unique<Phone>(port);
            return phone->connected();
        });
        return connected ? std::move(phone) : nullptr;
    }

    // Whether `lines` appear in this order in `text`.
    static void expectInOrder(const QString& text, const QStringList& lines) {
        qsizetype at = 0;
        for (const QString& line : lines) {
            const qsizetype found = text.indexOf(line, at);
            EXPECT_GE(found, 0) << "missing or out of order: " << line.toStdString() << "\n" << text.toStdString();
            if (found >= 0) {
                at = found + line.size();
            }
        }
    }

    sopora::testing::ProgramFence fence;
    sopora::testing::LoopbackHttpServer site;
    QTemporaryDir root;
    quint16 port = 0;
    QProcessEnvironment env;
    QProcess app;
    QString out;
    QString err;
};

#ifdef QT_DEBUG
const QStringList kStartupSequence{
    "][Logger Service][SUCCESS] ✅ Logger Service initialized",
    "][StartupService][INFO] 🚀 Initializing services...",
    "][StartupService][ERROR] ❌ Error initializing: ",
    "⚠️ Crashlytics not supported on windows",
    "⚠️ Remote Config not supported on windows",
    "✅ Guides Service initialized",
    "✅ Localization Service initialized",
    "✅ SettingsService initialized",
    "✅ AppModeService initialized (mode: embedded)",
    "✅ CommandService initialized",
    "✅ TcpServerService initialized (embedded mode)",
    "✅ TrayService initialized",
    "✅ AutoStartService initialized (auto-start: disabled)",
    "][StartupService][SUCCESS] 🎉 All services initialized",
};
#endif

}  // namespace

TEST_F(DesktopBinary, StartsAndStaysUpPrintingTheStartupSequence) {
    start({});
#ifdef QT_DEBUG
    ASSERT_TRUE(waitForOutput("🎉 All services initialized")) << out.toStdString() << err.toStdString();
    expectInOrder(err, kStartupSequence);
#else
    ASSERT_TRUE(waitForOutput("🚀 Start minimized: false")) << out.toStdString() << err.toStdString();
#endif
    EXPECT_EQ(app.state(), QProcess::Running);
    expectInOrder(out, {"🚀 App started with args: []", "🚀 Start minimized: false"});
    EXPECT_FALSE(out.contains("fallback")) << "auto-start is off on a clean machine";
    // The window's update check asked the test's own site for the version file.
    ASSERT_TRUE(waitUntil([&] { return site.requests() > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(site.requestLines().value(0), "GET /latest_version.txt HTTP/1.1");
}

TEST_F(DesktopBinary, AMinimizedStartServesThePhoneOnTheStoredPortAndPowerWordsReachTheSystem) {
    start({"--minimized"});
    ASSERT_TRUE(waitForOutput("🚀 Starting minimized...")) << out.toStdString() << err.toStdString();
    expectInOrder(out, {"🚀 App started with args: [--minimized]", "🚀 Start minimized: true"});
#ifdef QT_DEBUG
    // Only debug builds write the developer log.
    ASSERT_TRUE(waitForOutput(QStringLiteral("Listening on port %1").arg(port)));
    expectInOrder(err, kStartupSequence);
#endif

    // The listener may come up a moment after the console line.
    std::unique_ptr<Phone> status;
    ASSERT_TRUE(waitUntil([&] {
        status = std::make_unique<Phone>(port);
        return status->connected();
    }));
    ASSERT_TRUE(status->exchange("SOPR:2.2.0:status\n", "SOPR:online\n"));
    EXPECT_TRUE(status->waitClosed());

    Phone phone(port);
    ASSERT_TRUE(phone.connected());
    ASSERT_TRUE(phone.exchange("SOPR:2.2.0:subscribe", "SOPR:ok\n"));
    ASSERT_TRUE(waitUntil([&] { return phone.received.contains("SOPR:heartbeat\n"); }, std::chrono::seconds(5)));
    ASSERT_TRUE(phone.exchange("SOPR:2.2.0:shutdown", "SOPR:ok\n"));
    ASSERT_TRUE(phone.exchange("SOPR:2.2.0:restart", "SOPR:ok\n"));
    ASSERT_TRUE(phone.exchange("SOPR:2.2.0:sleep", "SOPR:ok\n"));
    // The sleep sequence locks the sessions after its 3-second pause.
    ASSERT_TRUE(waitUntil([&] { return stubRecord().contains("loginctl|lock-sessions"); }, std::chrono::seconds(10)))
        << stubRecord().join('\n').toStdString();
    Phone legacy(port);
    ASSERT_TRUE(legacy.connected());
    ASSERT_TRUE(legacy.exchange("Shutdown", "ok"));
    EXPECT_TRUE(legacy.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return stubRecord().size() == 5; })) << stubRecord().join('\n').toStdString();

    // Detached programs append in whatever order they get to run.
    QStringList record = stubRecord();
    record.sort();
    EXPECT_EQ(record, (QStringList{"loginctl|lock-sessions", "systemctl|poweroff", "systemctl|poweroff",
                                   "systemctl|reboot", "systemctl|suspend"}));
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(DesktopBinary, EndedFromOutsideItStopsServingAndEndsWith0) {
    const std::unique_ptr<Phone> phone = startServingAndConnect();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->exchange("SOPR:2.2.0:subscribe", "SOPR:ok\n"));

    app.terminate();  // SIGTERM
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(phone->waitClosed());
}

TEST_F(DesktopBinary, ASecondStartBringsTheFirstForwardAndEndsAndACrashedCopyIsNoObstacle) {
    start({});
    ASSERT_TRUE(waitForOutput("🚀 Start minimized: false")) << out.toStdString() << err.toStdString();

    // A log-on start first, then one by the user: only the second asks for the window. It comes last, so its line
    // arriving means the first was handled too.
    const auto startAgain = [&](const QStringList& args) {
        QProcess later;
        later.setProcessEnvironment(env);
        later.start(QStringLiteral(SOPORA_DESKTOP_BINARY), args);
        EXPECT_TRUE(later.waitForFinished(10000));
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), 0);
        EXPECT_TRUE(QString::fromUtf8(later.readAllStandardOutput()).contains("🚀 Sopora is already running"))
            << args.join(' ').toStdString();
    };
    startAgain({"--minimized"});
    startAgain({});
    ASSERT_TRUE(waitForOutput("🚀 Another start asked for the window"));
    EXPECT_EQ(out.count("🚀 Another start asked for the window"), 1) << "the log-on start does not ask for the window";
    EXPECT_EQ(app.state(), QProcess::Running);

    // A copy that crashed leaves its socket behind; the next start takes over, and a start after it finds it.
    app.kill();
    ASSERT_TRUE(app.waitForFinished(5000));
    out.clear();
    start({});
    ASSERT_TRUE(waitForOutput("🚀 Start minimized: false")) << out.toStdString();
    EXPECT_FALSE(out.contains("already running"));
    startAgain({"--minimized"});
    EXPECT_EQ(app.state(), QProcess::Running);
}

// --help and --version answer without a display and leave a running copy alone: it is neither reached (its
// window would come forward) nor replaced, and still serves.
TEST_F(DesktopBinary, HelpAndVersionPrintAndLeaveARunningCopyAlone) {
    const auto answersStatus = [&](std::unique_ptr<Phone> phone) {
        return phone && phone->exchange("SOPR:2.2.0:status\n", "SOPR:online\n");
    };
    ASSERT_TRUE(answersStatus(startServingAndConnect()));
    struct Case {
        QStringList args;
        QStringList printed;
    };
    const Case cases[] = {
        {{"--help"}, {"Usage: sopora_desktop", "--minimized", "--wake-check", "SOPORA_MINIMIZED=true"}},
        {{"--version"}, {QStringLiteral("Sopora Desktop ") + QStringLiteral(SOPORA_VERSION) + "\n"}},
        {{"--minimized", "--version"}, {QStringLiteral("Sopora Desktop ")}},
    };
    QProcessEnvironment noDisplay = env;
    noDisplay.remove("QT_QPA_PLATFORM");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess asking;
        asking.setProcessEnvironment(noDisplay);
        asking.start(QStringLiteral(SOPORA_DESKTOP_BINARY), c.args);
        ASSERT_TRUE(asking.waitForFinished(5000));
        EXPECT_EQ(asking.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(asking.exitCode(), 0);
        const QString printed = QString::fromUtf8(asking.readAllStandardOutput());
        for (const QString& text : c.printed) {
            EXPECT_TRUE(printed.contains(text)) << printed.toStdString();
        }
        EXPECT_FALSE(printed.contains("already running"));
    }
    // The witness: a start by the user, after them, does reach the running copy. Its request comes last, so once
    // its line arrives any request of the asking ones would have been handled too: exactly one shows.
    QProcess user;
    user.setProcessEnvironment(env);
    user.start(QStringLiteral(SOPORA_DESKTOP_BINARY), {});
    ASSERT_TRUE(user.waitForFinished(10000));
    EXPECT_EQ(user.exitCode(), 0);
    ASSERT_TRUE(waitForOutput("🚀 Another start asked for the window")) << out.toStdString();
    EXPECT_EQ(out.count("Another start"), 1) << out.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_TRUE(answersStatus(connectPhone()));
}

// --wake-check reads this machine's adapter (behind the fence: no bus is reached, no program started) and answers
// with both verdicts, the adapter's details and the overall verdict as its exit status.
TEST_F(DesktopBinary, WakeCheckPrintsTheVerdictsAndExitsWithTheOverallOne) {
    QProcessEnvironment noDisplay = env;
    noDisplay.remove("QT_QPA_PLATFORM");
    QProcess asking;
    asking.setProcessEnvironment(noDisplay);
    asking.start(QStringLiteral(SOPORA_DESKTOP_BINARY), {"--wake-check"});
    ASSERT_TRUE(asking.waitForFinished(30000));
    EXPECT_EQ(asking.exitStatus(), QProcess::NormalExit);
    const QString printed = QString::fromUtf8(asking.readAllStandardOutput());
    const QStringList lines = printed.split('\n');
    ASSERT_FALSE(lines.isEmpty());
    const QHash<QString, int> exitCodes{
        {"Wake from phone: ready", 0}, {"Wake from phone: not ready", 1}, {"Wake from phone: unknown", 2}};
    ASSERT_TRUE(exitCodes.contains(lines.first())) << printed.toStdString();
    EXPECT_EQ(asking.exitCode(), exitCodes.value(lines.first())) << printed.toStdString();
    for (const char* text : {"  From sleep:     ", "  From shutdown:  ", "Adapter:          ", "MAC address:      ",
                             "Broadcast:        "}) {
        EXPECT_TRUE(printed.contains(text)) << text << "\n" << printed.toStdString();
    }
    EXPECT_FALSE(printed.contains("already running"));
    EXPECT_TRUE(stubRecord().isEmpty()) << stubRecord().join('\n').toStdString();
}

// The uninstaller's `--quit`: the running copy goes as through its tray exit, without asking, and the asking
// process returns only once it has gone; with no copy running it returns at once and starts nothing.
TEST_F(DesktopBinary, QuitEndsTheRunningCopyAsItsTrayExitDoesAndStartsNothingItself) {
    const auto quit = [&] {
        QProcess quitting;
        quitting.setProcessEnvironment(env);
        quitting.start(QStringLiteral(SOPORA_DESKTOP_BINARY), {"--quit"});
        EXPECT_TRUE(quitting.waitForFinished(20000));
        EXPECT_EQ(quitting.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(QString::fromUtf8(quitting.readAllStandardOutput()), QString());
        return quitting.exitCode();
    };
    EXPECT_EQ(quit(), 0) << "nothing runs";

    const std::unique_ptr<Phone> phone = startServingAndConnect();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->exchange("SOPR:2.2.0:subscribe", "SOPR:ok\n"));

    EXPECT_EQ(quit(), 0);
    ASSERT_TRUE(app.waitForFinished(5000)) << "gone once --quit returned";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(phone->waitClosed()) << "the embedded server stopped on the way out";
}

TEST_F(DesktopBinary, APreferenceStoreThatCannotBeOpenedShowsTheFallbackWindowAndSaysWhy) {
    QFile blocker(root.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    env.insert("XDG_CONFIG_HOME", blocker.fileName());
    start({});
    ASSERT_TRUE(waitForOutput("Sopora failed to start: Cannot open the preference store")) << err.toStdString();
    // The fallback window stays until the user quits it: a later start brings it forward.
    QProcess later;
    later.setProcessEnvironment(env);
    later.start(QStringLiteral(SOPORA_DESKTOP_BINARY), {});
    ASSERT_TRUE(later.waitForFinished(10000));
    EXPECT_TRUE(QString::fromUtf8(later.readAllStandardOutput()).contains("🚀 Sopora is already running"));
    EXPECT_TRUE(waitForOutput("🚀 Another start asked for the window"));
    EXPECT_EQ(app.state(), QProcess::Running);
}

// With the marker file and the server beside it, the desktop runs the standalone server instead of serving the
// phone itself, and leaves it running when it goes; a second run adopts it rather than starting another.
TEST_F(DesktopBinary, InStandaloneModeAMinimizedStartLaunchesTheServerBesideItAndServesThePhoneThroughIt) {
    // The desktop adopts any server of this name, whoever started it.
    if (runTask(sopora::platform::LinuxServerProcess(QStringLiteral("Sopora Server")).isServerRunning())) {
        GTEST_SKIP() << "another Sopora Server runs on this machine; the desktop would adopt it";
    }
    const QString install = root.filePath("app");
    ASSERT_TRUE(QDir().mkpath(install));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SOPORA_DESKTOP_BINARY), install + "/sopora_desktop"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SOPORA_SERVER_BINARY), install + "/Sopora Server"));
    QFile(install + "/standalone.mode").open(QIODevice::WriteOnly);

    start({"--minimized"}, install + "/sopora_desktop");
#ifdef QT_DEBUG
    ASSERT_TRUE(waitForOutput("✅ Server started (PID: ")) << out.toStdString() << err.toStdString();
    expectInOrder(err, {"✅ AppModeService initialized (mode: standalone)",
                        "✅ TcpServerService initialized (standalone mode)", "🚀 Starting server on port "});
#endif
    std::unique_ptr<Phone> phone;
    ASSERT_TRUE(waitUntil(
        [&] {
            phone = std::make_unique<Phone>(port);
            return phone->connected();
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(phone->exchange("SOPR:2.2.0:subscribe", "SOPR:ok\n"));
    ASSERT_TRUE(phone->exchange("SOPR:2.2.0:shutdown", "SOPR:ok\n"));
    ASSERT_TRUE(waitUntil([&] { return stubRecord().contains("systemctl|poweroff"); }))
        << stubRecord().join('\n').toStdString();
    // Served by the standalone server: its log file has the request.
    // (The server writes its log on a thread of its own, so the line may land a moment after the action.)
    EXPECT_TRUE(waitUntil([&] {
        QFile log(root.filePath("programdata/Sopora/Sopora Server.log"));
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("[POWER] SHUTDOWN requested by 127.0.0.1");
    }));
    // Counted by the server's own file: a program the desktop is starting runs the desktop's file for a moment.
    const QString server = QStringLiteral("Sopora Server");
    ASSERT_EQ(processesUnder(install, server).size(), 1);
    // Nothing starts at boot yet (the fence's systemctl says so), so the running server is made the boot start:
    // the unit installed and enabled, with elevation, once.
    const QString enableUnit = QStringLiteral("pkexec|systemctl|enable|sopora-server.service");
#ifdef QT_DEBUG
    ASSERT_TRUE(waitForOutput("🚀 Auto-start enabled")) << err.toStdString();
#endif
    ASSERT_TRUE(waitUntil([&] { return stubRecord().contains(enableUnit); })) << stubRecord().join('\n').toStdString();
    EXPECT_EQ(stubRecord().count(enableUnit), 1);

    // The desktop goes; the server stays for the phone, and the next run adopts it.
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(processesUnder(install, server).size(), 1);
    out.clear();
    err.clear();
    // Now the unit is enabled, as the first run left it: the adopting run finds it and asks no elevation again.
    fence.answerUnitEnabled("sopora-server.service");
    const qsizetype callsBefore = stubRecord().size();
    start({"--minimized"}, install + "/sopora_desktop");
#ifdef QT_DEBUG
    ASSERT_TRUE(waitForOutput("🔍 Server process detected as running")) << out.toStdString() << err.toStdString();
    ASSERT_TRUE(waitForOutput("🔍 Server status after start: ServerStatus.running"));
    ASSERT_TRUE(waitForOutput("🚀 Auto-start enabled")) << err.toStdString();
    const QStringList adoptingCalls = stubRecord().mid(callsBefore);
    EXPECT_TRUE(adoptingCalls.contains("systemctl|is-enabled|sopora-server.service"))
        << adoptingCalls.join('\n').toStdString();
    for (const QString& call : adoptingCalls) {
        EXPECT_FALSE(call.startsWith("pkexec|")) << call.toStdString();
    }
#else
    ASSERT_TRUE(waitForOutput("🚀 Starting minimized..."));
#endif
    EXPECT_EQ(processesUnder(install, server).size(), 1) << "never a second server";
    EXPECT_EQ(app.state(), QProcess::Running);
    Phone status(port);
    ASSERT_TRUE(status.connected());
    EXPECT_TRUE(status.exchange("SOPR:2.2.0:status", "SOPR:online\n"));
}
