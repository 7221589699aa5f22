// The built sopora_desktop, started the way a user starts it but offscreen, with its own temporary user folders.

#include "test_environment.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }

    void start(const QStringList& args) {
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(SOPORA_DESKTOP_BINARY), args);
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

TEST_F(DesktopBinary, StartsMinimizedAndStaysUp) {
    start({"--minimized"});
    ASSERT_TRUE(waitForOutput("🚀 Starting minimized...")) << out.toStdString() << err.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
    expectInOrder(out, {"🚀 App started with args: [--minimized]", "🚀 Start minimized: true"});
#ifdef QT_DEBUG
    // Only debug builds write the developer log.
    ASSERT_TRUE(waitForOutput("🎉 All services initialized"));
    expectInOrder(err, kStartupSequence);
#endif
}

TEST_F(DesktopBinary, APreferenceStoreThatCannotBeOpenedEndsWithExitCode1AndAMessage) {
    QFile blocker(root.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    env.insert("XDG_CONFIG_HOME", blocker.fileName());
    start({});
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    const QString stderrText = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(stderrText.contains("Sopora failed to start: Cannot open the preference store"))
        << stderrText.toStdString();
}
