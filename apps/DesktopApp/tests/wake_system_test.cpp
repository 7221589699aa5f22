// The Linux wake fixes without NetworkManager: one pkexec call, recorded by the test fence's stub, and the script
// it would run as root, run here for real against a temporary folder with the fence's ethtool stub.

#include "platform/linux/linux_wake_system.hpp"
#include "platform/linux/network_manager_wake.hpp"
#include "sopora/testing/program_fence.hpp"
#include "test_environment.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keystal::testing::runTask;
using sopora::platform::LinuxWakeSystem;
using sopora::platform::NetworkManagerWake;
using sopora::platform::WakeFixResult;
using sopora::testing::expectPrograms;
using sopora::testing::processFence;
using sopora::testing::programsStartedInThisTest;
namespace wake = sopora::wake;

namespace {

// An adapter for which the fix has everything to do. NetworkManager does not manage it, which
// selects the pkexec route, and its device wakeup is off, which makes the enable call carry the
// power/wakeup path. Name and MAC can be replaced to test their validation.
wake::Facts wiredAdapter(const char* name = "enp3s0", const char* mac = "3C:52:82:5A:1F:07") {
    wake::Facts facts;
    facts.adapterFound = true;
    facts.interfaceName = name;
    facts.mac = mac;
    facts.medium = wake::Medium::wired;
    facts.deviceWakeEnabled = false;
    facts.managedByNetworkManager = false;
    return facts;
}

// Builds a command line the way the fence records one, with program and arguments separated by
// "|". An empty last argument leaves a trailing "|", so it remains visible in a comparison.
std::string join(const QStringList& parts) {
    return parts.join(QLatin1Char('|')).toStdString();
}

// The file name carries the adapter's MAC in lower case without colons: 3C:52:82:5A:1F:07 becomes
// 3c52825a1f07. Each adapter thus gets its own file, and the undo finds it from the MAC again.
const char* const kLink = "/etc/systemd/network/50-sopora-wol-3c52825a1f07.link";

}  // namespace

TEST(LinuxWakeFix, WithoutNetworkManagerOnePkexecCallWritesTheLinkFileAndSetsTheFlagNow) {
    // Checked before anything else, so that the test stops if the stubs are not in place and no
    // real pkexec can be started.
    ASSERT_TRUE(processFence().sound());
    expectPrograms({"pkexec"});
    LinuxWakeSystem system;

    const WakeFixResult enabled = runTask(system.apply(wake::FixId::enableMagicPacket, wiredAdapter(), false));
    EXPECT_TRUE(enabled.done) << enabled.error.toStdString();
    // The text has to name all three changes: the file for later boots, the flag set now, and the
    // device's wakeup, which is mentioned because it was off before.
    EXPECT_EQ(enabled.changed.toStdString(),
              std::string(kLink) +
                  " written (WakeOnLan=magic); wake on magic packet on for enp3s0 now; the device's power/wakeup "
                  "enabled");

    const WakeFixResult undone = runTask(system.apply(wake::FixId::enableMagicPacket, wiredAdapter(), true));
    EXPECT_TRUE(undone.done) << undone.error.toStdString();

    // With sh -c, the first word after the script becomes $0. "sopora-wake" fills that place, so
    // the MAC is $1 of the enable script, followed by link file, interface and wakeup path. Values
    // reach the script as arguments and are never pasted into its text. The undo gets only link
    // file and interface, so it leaves power/wakeup as it is.
    const std::vector<std::string> expected{
        join({"pkexec", "/bin/sh", "-c", LinuxWakeSystem::kEnableScript, "sopora-wake", "3c:52:82:5a:1f:07", kLink,
              "enp3s0", "/sys/class/net/enp3s0/device/power/wakeup"}),
        join({"pkexec", "/bin/sh", "-c", LinuxWakeSystem::kUndoScript, "sopora-wake", kLink, "enp3s0"}),
    };
    EXPECT_EQ(programsStartedInThisTest(), expected);
}

TEST(LinuxWakeFix, ARefusedElevationIsReportedAsNotDone) {
    ASSERT_TRUE(processFence().sound());
    expectPrograms({"pkexec"});
    wake::Facts facts = wiredAdapter();
    facts.deviceWakeEnabled = true;  // power/wakeup is left alone: its argument is empty
    // The stub's answer is tied to the exact command line, including the empty last argument, so a
    // changed argument order would miss it. pkexec exits with 126 when the user dismisses the
    // password dialog, and that status has to become the readable error below.
    processFence().answer(join({"pkexec", "/bin/sh", "-c", LinuxWakeSystem::kEnableScript, "sopora-wake",
                                "3c:52:82:5a:1f:07", kLink, "enp3s0", ""}),
                          126);
    LinuxWakeSystem system;
    const WakeFixResult result = runTask(system.apply(wake::FixId::enableMagicPacket, facts, false));
    EXPECT_FALSE(result.done);
    EXPECT_EQ(result.error, "the administrator's permission was not given");
    EXPECT_EQ(programsStartedInThisTest().size(), 1u);
}

TEST(LinuxWakeFix, AHostileInterfaceNameOrMacNeverReachesACommand) {
    struct Case {
        const char* name;
        const char* mac;
    };
    // Names go first, then MACs. "sixteen-chars-ab" is one character over the 15 that Linux
    // allows. The entries ending in a line break catch a pattern whose "$" would accept one. The
    // MAC with mixed separators is refused, although dashes throughout are accepted further down.
    const Case hostile[] = {
        {"eth0; reboot", "3C:52:82:5A:1F:07"},
        {"$(reboot)", "3C:52:82:5A:1F:07"},
        {"-s", "3C:52:82:5A:1F:07"},
        {"--help", "3C:52:82:5A:1F:07"},
        {"../../etc", "3C:52:82:5A:1F:07"},
        {"eth0/../x", "3C:52:82:5A:1F:07"},
        {"eth 0", "3C:52:82:5A:1F:07"},
        {"eth0\n", "3C:52:82:5A:1F:07"},
        {"", "3C:52:82:5A:1F:07"},
        {"sixteen-chars-ab", "3C:52:82:5A:1F:07"},
        {"enp3s0", "3C:52:82:5A:1F:07\nx"},
        {"enp3s0", "3C:52:82:5A:1F:07; reboot"},
        {"enp3s0", "3C:52:82:5A:1F"},
        {"enp3s0", "3C-52:82:5A:1F:07"},
        {"enp3s0", "00:00:00:00:00:00"},
        {"enp3s0", ""},
    };
    LinuxWakeSystem system;
    for (const Case& c : hostile) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.mac);
        // The undo builds a command from the same values, so it has to refuse them just as the
        // enable call does.
        for (const bool undo : {false, true}) {
            const WakeFixResult result =
                runTask(system.apply(wake::FixId::enableMagicPacket, wiredAdapter(c.name, c.mac), undo));
            EXPECT_FALSE(result.done);
            EXPECT_FALSE(result.error.isEmpty());
        }
    }
    // Every call was refused before a program was started, so not even a pkexec stub shows up in
    // the record.
    EXPECT_TRUE(programsStartedInThisTest().empty());

    // The counterpart to the refused names: dots, dashes and a length of exactly 15 have to pass,
    // or VLANs and bridges could not be set up.
    for (const char* name : {"eth0", "enp3s0", "enp0s31f6", "eth0.100", "br-lan", "wlx00e04c", "fifteen-chars-a"}) {
        EXPECT_TRUE(LinuxWakeSystem::validInterfaceName(QString::fromLatin1(name))) << name;
    }
    EXPECT_EQ(LinuxWakeSystem::normalizedMac("3C-52-82-5A-1F-07"), "3c:52:82:5a:1f:07");
}

// The script pkexec would run as root, run as this user with the paths moved into a temporary folder and behind a
// fence of its own (its stubs, ethtool among them, and `rm`, nothing else): it writes the .link file Debian's name
// policies need beside WakeOnLan, sets the flag through ethtool and enables the device's wakeup; the undo removes
// the file and clears the flag.
TEST(LinuxWakeFix, TheElevatedScriptWritesTheLinkFileSetsTheFlagAndItsUndoTakesThemBack) {
    const sopora::testing::ProgramFence fence({"rm"});
    ASSERT_TRUE(fence.sound());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString link = folder.filePath(QStringLiteral("50-sopora-wol-3c52825a1f07.link"));
    const QString wakeup = folder.filePath(QStringLiteral("wakeup"));
    QFile disabled(wakeup);
    ASSERT_TRUE(disabled.open(QIODevice::WriteOnly));
    disabled.write("disabled");
    disabled.close();

    // Starts the script with the same argument layout as the pkexec call. PATH is replaced by the
    // fence's folder alone, so a command outside it is not found; the shell itself still starts
    // because it is given by its full path.
    const auto runScript = [&fence](const QString& script, const QStringList& values) {
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), QString::fromStdString(fence.path()));
        shell.setProcessEnvironment(environment);
        shell.start(QStringLiteral("/bin/sh"),
                    QStringList{QStringLiteral("-c"), script, QStringLiteral("sopora-wake")} + values);
        EXPECT_TRUE(shell.waitForFinished(30000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    };
    runScript(LinuxWakeSystem::kEnableScript,
              {QStringLiteral("3c:52:82:5a:1f:07"), link, QStringLiteral("enp3s0"), wakeup});

    QFile written(link);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // systemd applies only the first .link file that matches an adapter and ignores later ones.
    // The naming and MAC policies therefore have to stand here beside WakeOnLan, or the adapter
    // would lose those of the default file.
    EXPECT_EQ(written.readAll().toStdString(),
              "# Written by Sopora: wake on magic packet for this adapter, at every boot.\n"
              "[Match]\n"
              "MACAddress=3c:52:82:5a:1f:07\n"
              "\n"
              "[Link]\n"
              "WakeOnLan=magic\n"
              "NamePolicy=keep kernel database onboard slot path\n"
              "AlternativeNamesPolicy=database onboard slot path\n"
              "MACAddressPolicy=persistent\n");
    written.close();
    // The real file belongs to root and is read at boot, so neither group nor others may have
    // write permission.
    EXPECT_EQ(QFileInfo(link).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);
    QFile state(wakeup);
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_EQ(state.readAll(), "enabled");

    runScript(LinuxWakeSystem::kUndoScript, {link, QStringLiteral("enp3s0")});
    EXPECT_FALSE(QFile::exists(link));
    // One ethtool call per script: "g" switches magic packet on and "d" switches waking off.
    EXPECT_EQ(fence.recorded(), (std::vector<std::string>{"ethtool|-s|enp3s0|wol|g", "ethtool|-s|enp3s0|wol|d"}));
}

TEST(NetworkManagerWakeValue, SwitchingMagicOnKeepsOtherWakeReasonsAndOffIsTheDefault) {
    // The values are bit flags, and 0x10 is magic packet. Phy 0x2 and broadcast 0x20 survive
    // switching on: 0x2 | 0x20 | 0x10 = 0x32. Default and ignore cannot stand beside a real
    // reason, so they are dropped.
    EXPECT_EQ(NetworkManagerWake::nextValue(std::nullopt, true), 0x10u);
    EXPECT_EQ(NetworkManagerWake::nextValue(0x1, true), 0x10u);         // default dropped
    EXPECT_EQ(NetworkManagerWake::nextValue(0x8000, true), 0x10u);      // ignore dropped
    EXPECT_EQ(NetworkManagerWake::nextValue(0x2 | 0x20, true), 0x32u);  // phy and broadcast kept
    EXPECT_EQ(NetworkManagerWake::nextValue(0x10, false), 0x1u);
}
