/*
 * Checks how the settings service validates and stores the port, and when and where it writes the
 * server's JSON configuration. The services are real; the preferences, the install folder and
 * PROGRAMDATA are temporary, so a test reads the resulting file back and compares it byte for
 * byte. An install becomes standalone only once its marker and server are in place and the mode
 * service has then been initialised. A port change writes the file in that mode alone, whereas an
 * explicit sync writes it in either.
 */
#include "services/settings_service.hpp"

#include "core/app_mode_service.hpp"
#include "fake_host_system.hpp"
#include "keystal/services/logger_service.hpp"
#include "services/security_service.hpp"
#include "test_environment.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using keystal::testing::runTask;
using keystal::testing::ScopedEnv;
using sopora::SettingsService;

namespace {

// A file that cannot be opened reads as empty, so a missing configuration shows up as a failed
// comparison with the expected JSON.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A settings store over a temporary preference file, in an install that is standalone or embedded, with
// PROGRAMDATA in its own temporary folder.
class SettingsServiceTest : public ::testing::Test {
protected:
    // The marker and the server have to exist before init runs, since that is when the mode is
    // determined.
    void makeStandalone() {
        install.addMarker();
        install.addServer();
        runTask(appMode.init());
        ASSERT_TRUE(appMode.isStandalone());
    }

    // The server's rule, in the separators of the system the tests were built for.
    QString configFile() const { return QDir::toNativeSeparators(programData.path() + "/Sopora/server_config.json"); }

    QTemporaryDir programData;
    // Its initialiser reads the folder's path, so it must stay below `programData`. It also stands
    // above the services, so the variable is already set when they are built.
    ScopedEnv programDataEnv{"PROGRAMDATA", QFile::encodeName(QDir::toNativeSeparators(programData.path()))};
    sopora::testing::TempInstall install;
    keystal::LoggerService logger;
    keystal::testing::TempPreferenceStore prefs;
    sopora::AppModeService appMode{logger};
    sopora::SecurityService security{logger, *prefs};
    SettingsService settings{logger, *prefs, appMode, security};
    keystal::testing::LogRecorder recorder{logger};
};

}  // namespace

TEST_F(SettingsServiceTest, FreshInstallationHasPort8081AndNoMigrationShown) {
    EXPECT_EQ(settings.port(), 8081);
    EXPECT_FALSE(settings.migrationPopupShown());
    runTask(settings.setMigrationPopupShown());
    EXPECT_TRUE(settings.migrationPopupShown());
    EXPECT_EQ(prefs->getBool("migration_popup_shown"), true);
}

TEST_F(SettingsServiceTest, PortsOutsideTheRangeAreRefusedAndTheBoundsAreStored) {
    // Zero and a negative number fall below the range, and 65536 is the first value above its
    // upper bound of 65535.
    for (int bad : {0, -1, 65536}) {
        SCOPED_TRACE(bad);
        // Each round expects exactly one line, so the previous round's refusal has to go first.
        recorder.clear();
        try {
            runTask(settings.setPort(bad));
            ADD_FAILURE() << "expected an invalid-argument error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Port must be between 1 and 65535");
        }
        EXPECT_EQ(recorder.messages(), QStringList{QStringLiteral("❌ Invalid port: %1").arg(bad)});
        // Still the default: the port is checked before anything is stored.
        EXPECT_EQ(settings.port(), 8081);
    }
    for (int good : {1, 65535}) {
        runTask(settings.setPort(good));
        EXPECT_EQ(prefs->getInt("server_port"), good);
    }
}

TEST_F(SettingsServiceTest, StandalonePortChangeRewritesTheServerConfigurationExactly) {
    makeStandalone();
    // Discards what setting up the mode logged, so the list below holds the port change alone.
    recorder.clear();
    runTask(settings.setPort(9000));

    // Compared as raw bytes, so the order of the keys and the absence of spaces are part of what
    // is checked.
    EXPECT_EQ(readAll(configFile()), R"({"port":9000,"requireTrusted":false,"trusted":[],"testMode":false})");
    EXPECT_EQ(recorder.messages(),
              (QStringList{"🔌 Port changed to: 9000", "📋 Server config written: " + configFile()}));

    // The stored port again: nothing is stored, logged or written, not even a deleted file comes back.
    QFile::remove(configFile());
    recorder.clear();
    runTask(settings.setPort(9000));
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_FALSE(QFile::exists(configFile()));
}

TEST_F(SettingsServiceTest, EmbeddedPortChangeNeverTouchesTheServerConfiguration) {
    // No marker was added to the install, so this init leaves the mode embedded.
    runTask(appMode.init());
    runTask(settings.setPort(9001));
    EXPECT_EQ(prefs->getInt("server_port"), 9001);
    EXPECT_FALSE(QFile::exists(configFile()));

    // A standalone start writes it whatever the mode.
    runTask(settings.syncServerConfig());
    EXPECT_EQ(readAll(configFile()), R"({"port":9001,"requireTrusted":false,"trusted":[],"testMode":false})");
}

TEST_F(SettingsServiceTest, TheSecuritySettingsStandBesideThePortInTheServerConfiguration) {
    runTask(settings.syncServerConfig());
    EXPECT_EQ(readAll(configFile()), R"({"port":8081,"requireTrusted":false,"trusted":[],"testMode":false})");

    runTask(security.setRequireTrusted(true));
    // Given in lower case, the MAC address is expected in upper case in the file: 3c:52 becomes
    // 3C:52.
    runTask(security.trust({.name = "Pixel", .mac = "3c:52:82:5a:1f:07", .ip = "192.168.1.77"}));
    // Covers two edge cases: the quotes in the name must be escaped in the JSON, and a missing MAC
    // address stays as an empty string instead of dropping its key.
    runTask(security.trust({.name = "Say \"hi\"", .mac = "", .ip = "192.168.1.9"}));
    runTask(settings.syncServerConfig());
    EXPECT_EQ(readAll(configFile()),
              R"({"port":8081,"requireTrusted":true,"trusted":[{"name":"Pixel","mac":"3C:52:82:5A:1F:07",)"
              R"("ip":"192.168.1.77"},{"name":"Say \"hi\"","mac":"","ip":"192.168.1.9"}],"testMode":false})");
}

TEST_F(SettingsServiceTest, WithoutProgramDataTheFileLiesBesideTheExecutable) {
    // A PROGRAMDATA that is set but empty must lead to the same place as one that has no value.
    for (const std::optional<QByteArray>& value : {std::optional<QByteArray>(""), std::optional<QByteArray>()}) {
        // Overrides the fixture's value for this round only.
        ScopedEnv empty("PROGRAMDATA", value);
        runTask(settings.syncServerConfig());
        EXPECT_EQ(readAll(install.directory() + "/server_config.json"),
                  R"({"port":8081,"requireTrusted":false,"trusted":[],"testMode":false})");
        // Otherwise the second round could pass on the file the first one left.
        QFile::remove(install.directory() + "/server_config.json");
    }
}

#ifndef _WIN32
// The packaged desktop app shares the server's files in the boot-time unit's state folder. Only the path is
// checked: nothing is written outside the test's folders.
TEST_F(SettingsServiceTest, InstalledWithoutProgramDataTheFileLiesInTheSharedStateFolder) {
    struct Case {
        QString executable;
        std::optional<QString> programData;
        QString expected;
    };
    // The first two rows differ only in unset against empty and expect the same path. The third
    // shows that a set PROGRAMDATA wins over the installed location, and the fourth that an
    // executable elsewhere falls back to its own folder.
    const Case cases[] = {
        {"/usr/lib/sopora/sopora_desktop", std::nullopt, "/var/lib/sopora/Sopora/server_config.json"},
        {"/usr/lib/sopora/sopora_desktop", QString(), "/var/lib/sopora/Sopora/server_config.json"},
        {"/usr/lib/sopora/sopora_desktop", "/srv/data", "/srv/data/Sopora/server_config.json"},
        {"/opt/sopora/sopora_desktop", std::nullopt, "/opt/sopora/server_config.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable.toStdString() + " | " + c.programData.value_or("unset").toStdString());
        // The path function takes no argument, so this object must be alive during the call for
        // its executable and variable to count.
        sopora::testing::FakeHostSystem host(c.executable);
        host.setEnvironmentVariable(QStringLiteral("PROGRAMDATA"), c.programData);
        EXPECT_EQ(SettingsService::serverConfigPath(), c.expected);
    }
}

// The boot-time server reads the file as another user of its group: a strict umask must not lock it out, neither
// for a new file nor for one an earlier write left private.
TEST_F(SettingsServiceTest, TheGroupMayReadTheServerConfigurationWhateverTheUmask) {
    struct RestoreUmask {
        // umask returns the old mask while setting the new one, so this one initialiser does both.
        // With 077 a file created as 0666 ends up as 0600, without group access. The destructor
        // puts the old mask back however the test ends.
        mode_t previous = ::umask(077);
        ~RestoreUmask() { ::umask(previous); }
    } restoreUmask;
    for (const char* state : {"new", "private"}) {
        SCOPED_TRACE(state);
        runTask(settings.syncServerConfig());
        EXPECT_TRUE(QFile::permissions(configFile()).testFlag(QFileDevice::ReadGroup));
        EXPECT_FALSE(QFile::permissions(configFile()).testFlag(QFileDevice::ReadOther));
        // Takes the group's access away again, which sets up the "private" round: there the sync
        // meets an existing file with owner rights only.
        QFile::setPermissions(configFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}
#endif

TEST_F(SettingsServiceTest, AFileThatCannotBeWrittenIsAWarningAndThePortIsStillStored) {
    makeStandalone();
    // A regular file where the "Sopora" folder should be.
    QFile blocker(programData.path() + "/Sopora");
    // With a regular file of that name in the way, the folder cannot be created and the write must
    // fail.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    recorder.clear();

    // Must complete without throwing: the failed write is reported as a warning, and the new port
    // is kept all the same.
    runTask(settings.setPort(9100));
    EXPECT_EQ(settings.port(), 9100);
    const auto warnings = recorder.startingWith("⚠️ Failed to write server config: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, keystal::LogLevel::warning);
}
