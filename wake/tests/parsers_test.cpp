/*
 * Checks the parsers that turn raw system text and Windows answers into wake facts, using literal
 * input so that no test depends on the machine it runs on. The first half covers MAC addresses,
 * the Linux route table, sleep modes, glob patterns and systemd .link files, with decide as a
 * shortcut around decideLinkFiles. The second half picks a Windows adapter, then takes a complete
 * set of good answers and changes it case by case to see which facts move. Throughout, an empty
 * optional stands for what could not be told, and the tests keep it distinct from false.
 */
#include "sopora/wake/parsers.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace sopora::wake {
namespace {

// Colons and dashes are both accepted, a trailing newline is dropped, and the result is upper case
// with colons, so addresses from different sources can be compared as strings.
TEST(WakeParsers, Macs) {
    EXPECT_EQ(normaliseMac("3c:52:82:5a:1f:07\n"), "3C:52:82:5A:1F:07");
    EXPECT_EQ(normaliseMac("3C-52-82-5A-1F-07"), "3C:52:82:5A:1F:07");
    // The rejected forms are empty, one byte short, one byte long, a digit that is not
    // hexadecimal, and dotted groups. An empty string is the sign of failure.
    for (const char* bad : {"", "3c:52:82:5a:1f", "3c:52:82:5a:1f:07:00", "3c:52:82:5a:1f:0g", "3c5282.5a1f07"}) {
        EXPECT_EQ(normaliseMac(bad), "") << bad;
    }
    const unsigned char bytes[] = {0x3c, 0x52, 0x82, 0x5a, 0x1f, 0x07};
    EXPECT_EQ(macFromBytes(bytes, 6), "3C:52:82:5A:1F:07");
    // A hardware address of another length is refused, not padded or cut.
    EXPECT_EQ(macFromBytes(bytes, 5), "");
}

TEST(WakeParsers, DefaultRouteIsTheLowestMetricOfAnUpInterface) {
    // Several rows would win if one condition were dropped. docker0 has metric 50 but is not in
    // the up set; vpn0 has metric 10 and is in the set, but its flags 0002 lack the up bit; the
    // second eth0 row has metric 0 but leads to a subnet, not to destination 00000000. That leaves
    // eth0 at 100 against wlan0 at 600.
    const std::string routes =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "docker0\t00000000\t010011AC\t0003\t0\t0\t50\t00000000\t0\t0\t0\n"
        "vpn0\t00000000\t00000000\t0002\t0\t0\t10\t00000000\t0\t0\t0\n";  // the route itself is not up
    const std::set<std::string> up = {"wlan0", "eth0", "vpn0"};
    const auto isUp = [&](const std::string& name) { return up.contains(name); };
    EXPECT_EQ(defaultRouteInterface(routes, isUp), "eth0");
    // With the other interfaces down, the highest metric in the table still wins, since the metric
    // only ranks the routes that qualify.
    EXPECT_EQ(defaultRouteInterface(routes, [](const std::string& name) { return name == "wlan0"; }), "wlan0");
    EXPECT_EQ(defaultRouteInterface(routes, [](const std::string&) { return false; }), std::nullopt);
    EXPECT_EQ(defaultRouteInterface("Iface\tDestination\n", isUp), std::nullopt);
    EXPECT_EQ(defaultRouteInterface("", isUp), std::nullopt);
}

// The kernel puts the mode in use in square brackets. Without brackets the answer is empty, even
// though modes are listed, because the list alone does not say which one is chosen.
TEST(WakeParsers, MemSleepChosenMode) {
    EXPECT_EQ(chosenMemSleep("s2idle [deep]\n"), "deep");
    EXPECT_EQ(chosenMemSleep("[s2idle]\n"), "s2idle");
    EXPECT_EQ(chosenMemSleep("[s2idle] shallow deep"), "s2idle");
    EXPECT_EQ(chosenMemSleep("s2idle deep"), std::nullopt);
    EXPECT_EQ(chosenMemSleep(""), std::nullopt);
}

TEST(WakeParsers, Globs) {
    // A pattern has to cover the whole text: "eth?" fails on "eth10" because one character is left
    // over, and "*s0" fails on "enp3s1" at the last one. In "e*0" the star has to stretch over
    // "np3s", and "*" also matches empty text.
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"*", "", true},
        {"*", "enp3s0", true},
        {"en*", "enp3s0", true},
        {"en*", "eth0", false},
        {"eth?", "eth0", true},
        {"eth?", "eth10", false},
        {"eth[0-3]", "eth2", true},
        {"eth[0-3]", "eth7", false},
        {"eth[!0-3]", "eth7", true},
        {"eth[!0-3]", "eth2", false},
        {"e*0", "enp3s0", true},
        {"ether", "ether", true},
        {"ether", "wlan", false},
        {"*s0", "enp3s1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(globMatches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
}

// The device that decide uses unless told otherwise. The [Match] sections below are written
// against its MAC, name, type and driver, so changing a value here changes which files match.
const LinkDevice kEth0{"3C:52:82:5A:1F:07", "eth0", "ether", "e1000e"};

// Two outcomes both come back as an empty optional: no decision at all, and a winning file that
// says nothing about wake-on-LAN. A test that has to tell them apart passes winner or calls
// decideLinkFiles itself. winner is written only when there is a decision, so otherwise it keeps
// its earlier content.
std::optional<bool> decide(const std::vector<std::vector<LinkFile>>& directories, const LinkDevice& device = kEth0,
                           std::string* winner = nullptr) {
    const auto decision = decideLinkFiles(directories, device);
    if (!decision) {
        return std::nullopt;
    }
    if (winner) {
        *winner = decision->file;
    }
    return decision->magicAtStart;
}

// Debian's own default, which matches every device and leaves wake-on-LAN alone.
const LinkFile kDefault{"99-default.link", "[Match]\nOriginalName=*\n\n[Link]\nNamePolicy=keep kernel database\n"};

TEST(WakeParsers, LinkFilesFirstMatchingFileInSystemdsOrderWins) {
    const LinkFile magicByMac{"50-wol.link", "[Match]\nMACAddress=3c:52:82:5a:1f:07\n[Link]\nWakeOnLan=magic\n"};
    std::string winner;
    // The outer list holds the directories from highest to lowest priority, and the empty ones
    // keep the default file in fourth place. The MAC in the file is lower case and the device's is
    // upper case, so the match must ignore case.
    EXPECT_EQ(decide({{magicByMac}, {}, {}, {kDefault}}, kEth0, &winner), true);
    EXPECT_EQ(winner, "50-wol.link");

    // Without a file that says so, the flag is left as the driver sets it: unread.
    EXPECT_EQ(decide({{}, {}, {}, {kDefault}}, kEth0, &winner), std::nullopt);
    EXPECT_EQ(winner, "99-default.link");

    // An earlier name wins even from a later directory; a name in an earlier directory hides the same name later.
    const LinkFile offFirst{"10-off.link", "[Match]\nOriginalName=eth*\n[Link]\nWakeOnLan=off\n"};
    // 10-off.link sits in the last directory and still beats 50-wol.link in the first, as the
    // files are ordered by name across directories. The result is false, not empty, because the
    // winning file says off.
    EXPECT_EQ(decide({{magicByMac}, {}, {}, {offFirst, kDefault}}), false);
    const LinkFile emptiedInEtc{"50-wol.link", "[Match]\nMACAddress=00:11:22:33:44:55\n[Link]\nWakeOnLan=off\n"};
    // The hiding file is for another MAC and does not match, yet it still removes the magic file
    // of the same name from the search. The default is then the first match, which the winner
    // confirms.
    EXPECT_EQ(decide({{emptiedInEtc}, {}, {}, {magicByMac, kDefault}}, kEth0, &winner), std::nullopt);
    EXPECT_EQ(winner, "99-default.link");
    // A mask (a link to /dev/null) reads empty: it matches nothing and hides the file of that name.
    EXPECT_EQ(decide({{{"50-wol.link", ""}}, {}, {}, {magicByMac, kDefault}}), std::nullopt);
    // A file that matches on nothing is ignored, as systemd does.
    EXPECT_EQ(decide({{{"01-all.link", "[Link]\nWakeOnLan=off\n"}, magicByMac}}), true);
}

TEST(WakeParsers, LinkFileMatchingAndWakeOnLanValues) {
    // Each row is run as the only file for kEth0. A value that leaves magic out, such as "phy
    // unicast", is a clear no and gives false, whereas an empty value withdraws what was set
    // before and gives no answer. A later "off" overrides an earlier "magic", and a WakeOnLan line
    // outside [Link] does not count.
    const struct {
        const char* name;
        const char* text;
        std::optional<bool> magic;  // nullopt also when the file does not match
    } cases[] = {
        {"another MAC", "[Match]\nMACAddress=00:11:22:33:44:55\n[Link]\nWakeOnLan=magic\n", std::nullopt},
        {"one of several MACs", "[Match]\nMACAddress=00:11:22:33:44:55 3C:52:82:5A:1F:07\n[Link]\nWakeOnLan=magic\n",
         true},
        {"inverted name", "[Match]\nOriginalName=!eth*\n[Link]\nWakeOnLan=magic\n", std::nullopt},
        {"all keys must match", "[Match]\nOriginalName=eth0\nType=wlan\n[Link]\nWakeOnLan=magic\n", std::nullopt},
        {"type and driver", "[Match]\nType=ether\nDriver=e1000*\n[Link]\nWakeOnLan=magic\n", true},
        {"several modes", "[Match]\nOriginalName=*\n[Link]\nWakeOnLan=phy magic\n", true},
        {"modes without magic", "[Match]\nOriginalName=*\n[Link]\nWakeOnLan=phy unicast\n", false},
        {"off after magic", "[Match]\nOriginalName=*\n[Link]\nWakeOnLan=magic\nWakeOnLan=off\n", false},
        {"an empty value resets", "[Match]\nOriginalName=*\n[Link]\nWakeOnLan=magic\nWakeOnLan=\n", std::nullopt},
        {"comments and other sections", "# WakeOnLan=magic\n[Match]\nOriginalName=*\n[SR-IOV]\nWakeOnLan=magic\n",
         std::nullopt},
        {"a reset match list matches nothing", "[Match]\nOriginalName=eth1\nOriginalName=\n[Link]\nWakeOnLan=magic\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, since every row shares the same expectation
        // line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide({{{"10-case.link", c.text}}, {}, {}, {}}), c.magic);
    }
}

TEST(WakeParsers, LinkFilesTheReaderCannotJudgeLeaveItUnread) {
    const LinkFile byPath{"10-path.link", "[Match]\nPath=pci-0000:00:1f.6\n[Link]\nWakeOnLan=magic\n"};
    // decideLinkFiles is called directly because decide would also return empty if the default
    // file had won. Here the whole decision must be empty: the file with Path sorts first and
    // might apply, so passing over it to the default would be a guess.
    EXPECT_EQ(decideLinkFiles({{byPath, kDefault}}, kEth0), std::nullopt);
    // ... unless a key it can check rules the file out.
    const LinkFile otherMac{"10-path.link",
                            "[Match]\nPath=pci-0000:00:1f.6\nMACAddress=00:11:22:33:44:55\n[Link]\nWakeOnLan=magic\n"};
    // All keys in [Match] must hold, so the differing MAC settles the matter without Path being
    // judged, and the search can go on to the default.
    EXPECT_EQ(decideLinkFiles({{otherMac, kDefault}}, kEth0)->file, "99-default.link");
    // A renamed interface's kernel name is unknown: only "*" can be judged.
    const LinkDevice renamed{"3C:52:82:5A:1F:07", "", "ether", ""};
    // The pattern "eth0" might fit the name the interface had before, so the file can be neither
    // accepted nor ruled out and the decision stays empty.
    EXPECT_EQ(decideLinkFiles({{{"10-eth0.link", "[Match]\nOriginalName=eth0\n[Link]\nWakeOnLan=magic\n"}}}, renamed),
              std::nullopt);
    EXPECT_EQ(decideLinkFiles({{kDefault}}, renamed)->file, "99-default.link");
}

// ---- Windows ---------------------------------------------------------------------------------------------------

WindowsAdapter ethernet() {
    // The 12 is what a default route is matched by in the choosing test, and the Wi-Fi adapter has
    // 7 in that place. The two must differ, as must the MAC and the address, or that test could
    // not tell which adapter was picked.
    return {"{4D1F4E5A-0B6C-4C1D-9E8F-0123456789AB}",
            "Ethernet",
            "Intel(R) Ethernet Connection I219-V",
            6,
            12,
            true,
            "3C:52:82:5A:1F:07",
            "192.168.1.20",
            24};
}

WindowsAdapter wifi() {
    return {"{11111111-2222-3333-4444-555555555555}",
            "Wi-Fi",
            "Intel(R) Wi-Fi 6 AX201 160MHz",
            71,
            7,
            true,
            "A0:B1:C2:D3:E4:F5",
            "192.168.1.30",
            24};
}

TEST(WakeWindowsAnswers, TheAdapterIsChosenByMacThenAddressThenDefaultRoute) {
    const std::vector<WindowsAdapter> adapters = {wifi(), ethernet()};
    // Each criterion is tested with the default route pointing at the other adapter: the Ethernet
    // MAC is given with route 7, which is Wi-Fi, and the Wi-Fi address with route 12, which is
    // Ethernet. The right answer therefore shows the order of precedence too.
    EXPECT_EQ(chooseWindowsAdapter(adapters, {"3c-52-82-5a-1f-07", ""}, 7)->friendlyName, "Ethernet");
    EXPECT_EQ(chooseWindowsAdapter(adapters, {"", "192.168.1.30"}, 12)->friendlyName, "Wi-Fi");
    EXPECT_EQ(chooseWindowsAdapter(adapters, {"", ""}, 12)->friendlyName, "Ethernet");
    // A MAC that was asked for and not found gives no adapter, although route 12 would lead to
    // Ethernet. Falling back would report on a different adapter from the one requested.
    EXPECT_EQ(chooseWindowsAdapter(adapters, {"00:11:22:33:44:55", ""}, 12), std::nullopt);
    EXPECT_EQ(chooseWindowsAdapter(adapters, {"", ""}, std::nullopt), std::nullopt);
}

// The baseline for the Windows tests. It has to evaluate to ready, so that a changed fact in a
// later case can be put down to that case's change.
WindowsAnswers goodAnswers() {
    WindowsAnswers a;
    a.adapter = ethernet();
    a.driverKeyFound = true;
    a.wakeOnMagicPacket = "1";
    a.wakeOnPattern = "0";
    // The adapter's description is in lower case here and in mixed case in ethernet(), so finding
    // it among the armed devices requires a comparison that ignores case.
    a.wakeArmedDevices = std::vector<std::string>{"HID Keyboard Device", "intel(r) ethernet connection i219-v"};
    a.hiberbootEnabled = 0;
    a.powerCapabilities = WindowsPowerCapabilities{true, true, true, false};
    return a;
}

TEST(WakeWindowsAnswers, AWellSetUpPc) {
    const Facts facts = factsFromWindows(goodAnswers());
    EXPECT_EQ(facts.system, System::windows);
    EXPECT_TRUE(facts.adapterFound);
    EXPECT_EQ(facts.interfaceName, "Ethernet");
    EXPECT_EQ(facts.deviceDescription, "Intel(R) Ethernet Connection I219-V");
    EXPECT_EQ(facts.mac, "3C:52:82:5A:1F:07");
    EXPECT_EQ(facts.ipv4, "192.168.1.20");
    EXPECT_EQ(facts.broadcast, "192.168.1.255");
    EXPECT_EQ(facts.medium, Medium::wired);
    EXPECT_EQ(facts.magicSupported, true);
    EXPECT_EQ(facts.magicEnabled, true);
    EXPECT_EQ(facts.magicOnly, true);
    EXPECT_EQ(facts.deviceWakeEnabled, true);
    EXPECT_EQ(facts.fastStartup, false);
    EXPECT_EQ(facts.hibernation, true);
    EXPECT_EQ(facts.modernStandby, false);
    // Persistence and the kernel's sleep mode are judged for other systems, so on Windows they
    // stay empty. evaluate adds no persistence check there, and the gap does not keep the verdict
    // from being ready.
    EXPECT_EQ(facts.persistent, std::nullopt);
    EXPECT_EQ(facts.memSleep, std::nullopt);
    EXPECT_EQ(overall(evaluate(facts)), Verdict::ready);
}

TEST(WakeWindowsAnswers, EachAnswerInTurn) {
    // The lambdas capture nothing, which is what lets them convert to these plain function
    // pointers. Among the rows, a missing keyword under a driver key that was found means not
    // supported, while a missing driver key leaves the same facts unread.
    const struct {
        const char* name;
        void (*change)(WindowsAnswers&);
        bool (*holds)(const Facts&);
    } cases[] = {
        {"Wi-Fi", [](WindowsAnswers& a) { a.adapter = wifi(); },
         [](const Facts& f) { return f.medium == Medium::wireless && f.interfaceName == "Wi-Fi"; }},
        {"magic packet off", [](WindowsAnswers& a) { a.wakeOnMagicPacket = "0"; },
         [](const Facts& f) { return f.magicSupported == true && f.magicEnabled == false; }},
        {"no magic-packet keyword", [](WindowsAnswers& a) { a.wakeOnMagicPacket.reset(); },
         [](const Facts& f) { return f.magicSupported == false && f.magicEnabled == false; }},
        {"no driver key", [](WindowsAnswers& a) { a.driverKeyFound = false; },
         [](const Facts& f) { return !f.magicSupported && !f.magicEnabled && !f.magicOnly; }},
        {"pattern wake on", [](WindowsAnswers& a) { a.wakeOnPattern = "1"; },
         [](const Facts& f) { return f.magicOnly == false; }},
        {"not armed", [](WindowsAnswers& a) { a.wakeArmedDevices = std::vector<std::string>{"HID Keyboard Device"}; },
         [](const Facts& f) { return f.deviceWakeEnabled == false; }},
        {"armed list unread", [](WindowsAnswers& a) { a.wakeArmedDevices.reset(); },
         [](const Facts& f) { return !f.deviceWakeEnabled; }},
        {"fast startup with hibernation", [](WindowsAnswers& a) { a.hiberbootEnabled = 1; },
         [](const Facts& f) { return f.fastStartup == true; }},
        {"fast startup without a hibernation file",
         [](WindowsAnswers& a) {
             // The setting alone is not enough: without a hibernation file fast startup counts as
             // off, and as a known false, not as unread.
             a.hiberbootEnabled = 1;
             a.powerCapabilities->hiberFilePresent = false;
         },
         [](const Facts& f) { return f.fastStartup == false && f.hibernation == false; }},
        {"fast startup unread", [](WindowsAnswers& a) { a.hiberbootEnabled.reset(); },
         [](const Facts& f) { return !f.fastStartup; }},
        {"capabilities unread",
         [](WindowsAnswers& a) {
             // Setting the value to 1 is what gives this case its point. Whether a hibernation
             // file exists is now unknown, so fast startup has to be unread too, not true.
             a.hiberbootEnabled = 1;
             a.powerCapabilities.reset();
         },
         [](const Facts& f) { return !f.fastStartup && !f.hibernation && !f.modernStandby; }},
        {"Modern Standby",
         [](WindowsAnswers& a) {
             *a.powerCapabilities = {false, true, true, true};
         },
         [](const Facts& f) { return f.modernStandby == true; }},
        {"S0 idle beside S3",
         [](WindowsAnswers& a) {
             *a.powerCapabilities = {true, true, true, true};
         },
         [](const Facts& f) { return f.modernStandby == false; }},
        {"no adapter", [](WindowsAnswers& a) { a.adapter.reset(); },
         [](const Facts& f) { return !f.adapterFound && !f.magicSupported && !f.deviceWakeEnabled; }},
    };
    for (const auto& c : cases) {
        // A fresh set for each row keeps one row's change from reaching the next.
        WindowsAnswers answers = goodAnswers();
        c.change(answers);
        EXPECT_TRUE(c.holds(factsFromWindows(answers))) << c.name;
    }
}

}  // namespace
}  // namespace sopora::wake
