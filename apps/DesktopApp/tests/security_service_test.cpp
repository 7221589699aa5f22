/*
 * Checks how SecurityService decides which phones are trusted, remembers the ones it has seen and
 * stores its switches, along with the free functions that normalise a MAC and read the stored
 * list. The fixture gives the service temporary preferences and a clock the test moves through
 * `now`. Signal counts show which calls really changed something, and a second SecurityService
 * built on the same preferences shows what was stored.
 */
#include "services/security_service.hpp"

#include "keystal/services/logger_service.hpp"
#include "keystal/storage/preference_store.hpp"
#include "test_environment.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

using keystal::testing::runTask;
using sopora::SecurityService;
using sopora::SeenPhone;
using sopora::TrustedPhone;

namespace {

class SecurityServiceTest : public ::testing::Test {
protected:
    QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(11, 0), Qt::UTC);
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
    keystal::testing::TempPreferenceStore prefs;
    // The clock is a lambda that reads `now` at each call, so a test moves time by assigning it.
    // The service is declared last because it is built on the members above and must be destroyed
    // before them.
    SecurityService security{logger, *prefs, [this] { return now; }};
};

}  // namespace

TEST(TrustedPhoneModel, MacsAreNormalisedAndAnythingElseIsNoMac) {
    struct Case {
        const char* text;
        const char* mac;
    };
    // "3c5282:5a:1f:07::" has 17 characters and 12 hex digits like a real MAC, so counting either
    // would let it through; the separators must also stand in their places.
    for (const Case& c : {
             Case{"3C:52:82:5A:1F:07", "3C:52:82:5A:1F:07"},
             Case{"3c:52:82:5a:1f:07", "3C:52:82:5A:1F:07"},
             Case{"3c-52-82-5a-1f-07", "3C:52:82:5A:1F:07"},
             Case{" 3c:52:82:5a:1f:07 ", "3C:52:82:5A:1F:07"},
             Case{"00:00:00:00:00:00", ""},  // what an incomplete neighbour entry carries
             Case{"3c:52-82:5a:1f:07", ""},
             Case{"3c:52:82:5a:1f", ""},
             Case{"3c:52:82:5a:1f:0g", ""},
             Case{"3c5282:5a:1f:07::", ""},
             Case{"", ""},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sopora::normalizedMac(c.text), QString(c.mac));
    }
}

TEST(TrustedPhoneModel, TheStoredListIsReadTolerantly) {
    const auto array = QJsonDocument::fromJson(R"([
        {"name":"Pixel","mac":"3c-52-82-5a-1f-07","ip":"192.168.1.77"},
        {"name":"Old tablet","ip":"::ffff:192.168.1.9"},
        {"name":42,"mac":"00:00:00:00:00:00","ip":"192.168.1.10"},
        {"name":"nothing to know it by","mac":"","ip":""},
        {"name":"wrong types","mac":7,"ip":false},
        "not an object", 5, null
    ])")
                           .array();
    // Three of the eight elements survive. The numeric name becomes empty and the all-zero MAC
    // counts as none, but the address is enough to keep that entry; one with neither MAC nor
    // address is dropped.
    const QList<TrustedPhone> expected{
        {.name = "Pixel", .mac = "3C:52:82:5A:1F:07", .ip = "192.168.1.77"},
        {.name = "Old tablet", .mac = "", .ip = "192.168.1.9"},
        {.name = "", .mac = "", .ip = "192.168.1.10"},
    };
    EXPECT_EQ(sopora::trustedPhonesFromJson(array), expected);
    // A list written and read back is unchanged, so normalising values that are already normal
    // does not alter them.
    EXPECT_EQ(sopora::trustedPhonesFromJson(sopora::trustedPhonesToJson(expected)), expected);
}

TEST_F(SecurityServiceTest, AFreshInstallationHasEverythingOffAndTrustsOnlyTheLocalHost) {
    EXPECT_FALSE(security.requireTrusted());
    EXPECT_FALSE(security.testMode());
    EXPECT_TRUE(security.trustedPhones().isEmpty());
    EXPECT_TRUE(security.seenPhones().isEmpty());
    EXPECT_TRUE(security.isTrusted({}, "127.0.0.1"));
    EXPECT_TRUE(security.isTrusted({}, "::1"));
    EXPECT_TRUE(security.isTrusted({}, "::ffff:127.0.0.1"));
    EXPECT_FALSE(security.isTrusted({}, "127.0.0.2"));
}

TEST_F(SecurityServiceTest, SwitchesPersistAndSignalOnlyARealChange) {
    QSignalSpy changed(&security, &SecurityService::changed);
    runTask(security.setRequireTrusted(false));
    runTask(security.setTestMode(false));
    EXPECT_EQ(changed.count(), 0);
    // Setting a switch to the value it already has writes nothing, so the key stays absent and the
    // default keeps applying.
    EXPECT_FALSE(prefs->contains(SecurityService::kRequireTrustedKey));

    runTask(security.setRequireTrusted(true));
    runTask(security.setRequireTrusted(true));
    runTask(security.setTestMode(true));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(prefs->getBool("require_trusted"), true);
    EXPECT_EQ(prefs->getBool("test_mode"), true);

    SecurityService reopened(logger, *prefs);
    EXPECT_TRUE(reopened.requireTrusted());
    EXPECT_TRUE(reopened.testMode());
}

TEST_F(SecurityServiceTest, TrustingAddsOnceUpdatesTheAddressAndRemovesByKey) {
    QSignalSpy changed(&security, &SecurityService::changed);
    runTask(security.trust({.name = "Pixel", .mac = "3c-52-82-5a-1f-07", .ip = "192.168.1.77"}));
    runTask(security.trust({.name = "", .mac = "", .ip = "192.168.1.9"}));
    // The same phone at a new address: its entry follows, keeping its name.
    runTask(security.trust({.name = "", .mac = "3C:52:82:5A:1F:07", .ip = "192.168.1.80"}));
    runTask(security.trust({.name = "", .mac = "3C:52:82:5A:1F:07", .ip = "192.168.1.80"}));
    // Four calls, three signals: two additions and one address change; the last call repeats what
    // is stored.
    EXPECT_EQ(changed.count(), 3);
    const QList<TrustedPhone> expected{
        {.name = "Pixel", .mac = "3C:52:82:5A:1F:07", .ip = "192.168.1.80"},
        {.name = "", .mac = "", .ip = "192.168.1.9"},
    };
    EXPECT_EQ(security.trustedPhones(), expected);
    EXPECT_EQ(SecurityService(logger, *prefs).trustedPhones(), expected);
    // The all-zero MAC counts as none and the address is blank, so nothing is left to recognise
    // the phone by.
    EXPECT_THROW(runTask(security.trust({.name = "nameless", .mac = "00:00:00:00:00:00", .ip = " "})),
                 std::invalid_argument);

    struct Case {
        const char* mac;
        const char* ip;
        bool trusted;
    };
    for (const Case& c : {
             Case{"3C:52:82:5A:1F:07", "10.0.0.5", true},      // known by its MAC wherever it is
             Case{"", "192.168.1.9", true},                    // no MAC found: its address counts
             Case{"AA:BB:CC:DD:EE:FF", "192.168.1.9", false},  // another device now holds that address
             Case{"", "192.168.1.10", false},
         }) {
        SCOPED_TRACE(std::string(c.mac) + " " + c.ip);
        EXPECT_EQ(security.isTrusted(c.mac, c.ip), c.trusted);
    }

    runTask(security.removeTrusted("3c:52:82:5a:1f:07"));
    runTask(security.removeTrusted("192.168.1.200"));
    // The refused trust() and the removal of an unknown address signalled nothing: 3 before, plus
    // the one real removal, makes 4.
    EXPECT_EQ(changed.count(), 4);
    runTask(security.removeTrusted("192.168.1.9"));
    EXPECT_TRUE(security.trustedPhones().isEmpty());
    EXPECT_TRUE(SecurityService(logger, *prefs).trustedPhones().isEmpty());
}

// A phone polling the status every few seconds must not make an open list redraw each time.
TEST_F(SecurityServiceTest, ARepeatedSightingIsAnnouncedOnlyWhenWhatTheListShowsChanges) {
    security.notePhoneSeen("192.168.1.77", "3C:52:82:5A:1F:07");
    // The spy is created after the first sighting, so the counts start from a phone already
    // listed.
    QSignalSpy seenChanged(&security, &SecurityService::seenPhonesChanged);
    // 11:00:00 plus 20 s stays within 11:00; the 40 s added further down give 11:01:00.
    now = now.addSecs(20);
    security.notePhoneSeen("192.168.1.77");
    EXPECT_EQ(seenChanged.count(), 0);
    // The time is updated even though no signal is sent, so a reader of the list still gets the
    // latest sighting.
    EXPECT_EQ(security.seenPhones().front().lastSeen, now);
    now = now.addSecs(40);  // the shown minute moves on
    security.notePhoneSeen("192.168.1.77");
    EXPECT_EQ(seenChanged.count(), 1);
    security.notePhoneSeen("192.168.1.77", {}, QString("2.2.0"));
    EXPECT_EQ(seenChanged.count(), 2);
}

TEST_F(SecurityServiceTest, SeenPhonesMergeByMacOrByAddressWhileTheMacIsUnknown) {
    QSignalSpy seenChanged(&security, &SecurityService::seenPhonesChanged);
    // An IPv4-mapped address is treated as its plain form, so the next sighting finds this entry
    // by address and adds the MAC to it.
    security.notePhoneSeen("::ffff:192.168.1.77");
    now = now.addSecs(5);
    security.notePhoneSeen("192.168.1.77", "3c:52:82:5a:1f:07", QString("2.2.0"));
    security.notePhoneSeen("192.168.1.9", "AA:BB:CC:DD:EE:FF");
    now = now.addSecs(5);
    // A new lease: still the same phone, and a later plain connection keeps the subscribed version.
    security.notePhoneSeen("192.168.1.80", "3C:52:82:5A:1F:07");
    // Four sightings, four signals, two phones: a first sight, its MAC and version, a second
    // phone, then the new address.
    EXPECT_EQ(seenChanged.count(), 4);
    const QList<SeenPhone> expected{
        {.mac = "3C:52:82:5A:1F:07", .ip = "192.168.1.80", .version = QString("2.2.0"), .lastSeen = now},
        {.mac = "AA:BB:CC:DD:EE:FF", .ip = "192.168.1.9", .version = std::nullopt, .lastSeen = now.addSecs(-5)},
    };
    EXPECT_EQ(security.seenPhones(), expected);
}
