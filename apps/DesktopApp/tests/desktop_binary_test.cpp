// The built sopora_desktop, started the way a user starts it but offscreen, with its own temporary user folders.

#include "platform/linux/linux_server_process.hpp"
#include "test_environment.hpp"

#include <QDir>
#include <QFileInfo>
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

namespace {

QString withoutColours(QString text) {
    static const QRegularExpression kAnsi(QStringLiteral("\x1b\\[[0-9;]*m"));
    return text.remove(kAnsi);
}

class DesktopBinary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const char* folder : {"programdata", "home", "config"}) {
            QDir(root.path()).mkpath(folder);
        }
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("PROGRAMDATA", root.filePath("programdata"));
        env.insert("HOME", root.filePath("home"));
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        env.remove("SOPORA_MINIMIZED");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        // A minimized start serves the phone at once: never on the real default port.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        QSettings prefs(root.filePath("config/Sopora/sopora_desktop.conf"), QSettings::IniFormat);
        prefs.setValue("server_port", probe.serverPort());
        port = probe.serverPort();
        installStubs();
    }

    // Every program the app might start is a stub first on PATH that only records its arguments.
    void installStubs() {
        const QString stubs = root.filePath("stubs");
        QDir().mkpath(stubs);
        for (const char* name :
             {"shutdown", "systemctl", "loginctl", "powershell", "powercfg", "reg", "schtasks", "pkexec"}) {
            QFile stub(stubs + "/" + name);
            ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
            stub.write("#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$SOPORA_STUB_RECORD\"\n");
            stub.close();
            stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        env.insert("PATH", stubs + ":" + env.value("PATH"));
        env.insert("SOPORA_STUB_RECORD", root.filePath("stub-record"));
    }

    QStringList stubRecord() const {
        QFile file(root.filePath("stub-record"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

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

    // Processes whose executable lies under `folder`, or is the file `executable` there.
    static QList<qint64> processesUnder(const QString& folder, const QString& executable = QString()) {
        QList<qint64> found;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            if (executable.isEmpty() ? target.startsWith(folder + '/') : target == folder + '/' + executable) {
                found << pid.toLongLong();
            }
        }
        return found;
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

    QTemporaryDir root;
    quint16 port = 0;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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
}

// A phone connection to the app under test.
class Phone {
public:
    explicit Phone(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool connected() {
        return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    bool exchange(const QByteArray& message, const QByteArray& reply) {
        received.clear();
        socket.write(message);
        socket.flush();
        return waitUntil([&] { return received.startsWith(reply); });
    }
    bool waitClosed() {
        return waitUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }
    QTcpSocket socket;
    QByteArray received;
};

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
    ASSERT_TRUE(waitUntil([&] { return stubRecord().contains("loginctl lock-sessions"); }, std::chrono::seconds(10)))
        << stubRecord().join('\n').toStdString();
    Phone legacy(port);
    ASSERT_TRUE(legacy.connected());
    ASSERT_TRUE(legacy.exchange("Shutdown", "ok"));
    EXPECT_TRUE(legacy.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return stubRecord().size() == 5; })) << stubRecord().join('\n').toStdString();

    // Detached programs append in whatever order they get to run.
    QStringList record = stubRecord();
    record.sort();
    EXPECT_EQ(record, (QStringList{"loginctl lock-sessions", "systemctl poweroff", "systemctl poweroff",
                                   "systemctl reboot", "systemctl suspend"}));
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(DesktopBinary, EndedFromOutsideItStopsServingAndEndsWith0) {
    start({"--minimized"});
    ASSERT_TRUE(waitForOutput("🚀 Starting minimized...")) << out.toStdString() << err.toStdString();
#ifdef QT_DEBUG
    ASSERT_TRUE(waitForOutput(QStringLiteral("Listening on port %1").arg(port)));
#endif
    std::unique_ptr<Phone> phone;
    ASSERT_TRUE(waitUntil([&] {
        phone = std::make_unique<Phone>(port);
        return phone->connected();
    }));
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

    struct Later {
        QStringList args;
        bool asksForTheWindow;
    };
    for (const Later& later : {Later{{}, true}, Later{{"--minimized"}, false}}) {
        SCOPED_TRACE(later.args.join(' ').toStdString());
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(SOPORA_DESKTOP_BINARY), later.args);
        ASSERT_TRUE(second.waitForFinished(10000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(QString::fromUtf8(second.readAllStandardOutput()).contains("🚀 Sopora is already running"));
        if (later.asksForTheWindow) {
            EXPECT_TRUE(waitForOutput("🚀 Another start asked for the window"));
        }
    }
    out.clear();
    app.waitForReadyRead(200);
    out += QString::fromUtf8(app.readAllStandardOutput());
    EXPECT_FALSE(out.contains("Another start")) << "the log-on start does not ask for the window";
    EXPECT_EQ(app.state(), QProcess::Running);

    // A copy that crashed leaves its socket behind; the next start takes over.
    app.kill();
    ASSERT_TRUE(app.waitForFinished(5000));
    out.clear();
    start({});
    ASSERT_TRUE(waitForOutput("🚀 Start minimized: false")) << out.toStdString();
    EXPECT_FALSE(app.waitForFinished(300));
    EXPECT_FALSE(out.contains("already running"));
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

    start({"--minimized"});
    ASSERT_TRUE(waitForOutput("🚀 Starting minimized...")) << out.toStdString() << err.toStdString();
#ifdef QT_DEBUG
    ASSERT_TRUE(waitForOutput(QStringLiteral("Listening on port %1").arg(port))) << out.toStdString();
#endif
    std::unique_ptr<Phone> phone;
    ASSERT_TRUE(waitUntil([&] {
        phone = std::make_unique<Phone>(port);
        return phone->connected();
    }));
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
    // The fallback window stays until the user quits it.
    EXPECT_FALSE(app.waitForFinished(500));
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
    ASSERT_TRUE(waitUntil([&] { return stubRecord().contains("systemctl poweroff"); }))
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

    // The desktop goes; the server stays for the phone, and the next run adopts it.
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(processesUnder(install, server).size(), 1);
    out.clear();
    err.clear();
    start({"--minimized"}, install + "/sopora_desktop");
#ifdef QT_DEBUG
    ASSERT_TRUE(waitForOutput("🔍 Server process detected as running")) << out.toStdString() << err.toStdString();
    ASSERT_TRUE(waitForOutput("🔍 Server status after start: ServerStatus.running"));
#else
    ASSERT_TRUE(waitForOutput("🚀 Starting minimized..."));
#endif
    EXPECT_EQ(processesUnder(install, server).size(), 1) << "never a second server";
    EXPECT_EQ(app.state(), QProcess::Running);
    Phone status(port);
    ASSERT_TRUE(status.connected());
    EXPECT_TRUE(status.exchange("SOPR:2.2.0:status", "SOPR:online\n"));
}
