// The update check against a one-file site on loopback: what each answer of the site gives, what is logged, and
// the version comparison it rests on.

#include "services/update_service.hpp"

#include "desktop_test_support.hpp"
#include "keystal/services/logger_service.hpp"
#include "loopback_http_server.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace sopora {
namespace {

using keystal::LogLevel;
using keystal::testing::runTask;
using testing::LoopbackHttpServer;
using namespace std::chrono_literals;

TEST(CompareVersions, PositionByPositionWithNonNumbersAsZero) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    for (const Case& c : {
             // The result is the difference at the first position that differs. "2.10.0" against
             // "2.9.9" gives 10 - 9 = 1, where comparing as text would put "10" before "9".
             // "2.0.15" against "2.1.0" gives 0 - 1 = -1, and the 15 is never reached. A missing
             // part counts as 0, so "2.2" equals "2.2.0".
             Case{"2.2.1", "2.2.0", 1}, Case{"2.2.0", "2.2.0", 0}, Case{"2.2", "2.2.0", 0}, Case{"2.2.0", "2.2", 0},
             Case{"2.10.0", "2.9.9", 1}, Case{"2.9.9", "2.10.0", -1},
             Case{"2.5", "2.2.7", 3},                                         // the first difference, a minus b
             Case{"3.0.0-beta", "2.2.0", 1}, Case{"2.2.1-beta", "2.2.0", 0},  // "1-beta" is not a number
             Case{"2..1", "2.0.1", 0},                                        // an empty part is 0
             Case{"<html>", "2.2.0", -2}, Case{"", "0.0", 0}, Case{"2.0.15", "2.1.0", -1},
             Case{"+3", "0", 0},  // a sign is not part of a whole number here
         }) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // The result is not cut down to -1, 0 and 1, as 3 and -2 in the table show, so a caller
        // has to test its sign and not compare it with 1.
        EXPECT_EQ(UpdateService::_compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected);
    }
}

class UpdateServiceTest : public ::testing::Test {
protected:
    // The service starts out with the fallback version, and the tests that use this helper never
    // call init(). The table of site answers below expects 2.2.0 as the current version, so it has
    // to change together with that constant.
    UpdateService makeService(QUrl versionFile, std::chrono::milliseconds timeout = UpdateService::kTimeout) {
        return UpdateService(logger, UpdateService::kFallbackVersion, std::move(versionFile), timeout);
    }

    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
    LoopbackHttpServer site;
};

TEST_F(UpdateServiceTest, InitTakesTheBuildsVersionAndFallsBackWhenItHasNone) {
    struct Case {
        QString reported;
        QString used;
    };
    // "0.0.0" and an empty string both count as a build without a version, so both give the
    // fallback passed in below.
    for (const Case& c : {Case{"2.3.1", "2.3.1"}, Case{"0.0.0", "2.2.0"}, Case{"", "2.2.0"}}) {
        SCOPED_TRACE(c.reported.toStdString());
        // The recorder is shared by all cases of a test; without clearing it the count of one line
        // would fail from the second case on.
        recorder.clear();
        // The last argument is where the service asks for the build's version; here it answers
        // with the case's own text.
        UpdateService service(logger, "2.2.0", site.url("/latest_version.txt"), UpdateService::kTimeout,
                              [&] { return c.reported; });
        runTask(service.init());
        EXPECT_EQ(service.currentVersion(), c.used);
        ASSERT_EQ(recorder.records().size(), 1u);
        EXPECT_EQ(recorder.records()[0].message, "✅ UpdateService initialized (v" + c.used + ")");
        EXPECT_EQ(recorder.records()[0].level, LogLevel::success);
        EXPECT_EQ(recorder.records()[0].tag, "UpdateService");
    }
}

TEST_F(UpdateServiceTest, EachAnswerOfTheSiteGivesItsResultAndOneLogLine) {
    struct Case {
        // No result and a result without an update are different things: nullopt means that the
        // check failed, while false inside UpdateInfo means that the site answered and nothing
        // newer is there.
        const char* name;
        LoopbackHttpServer::Reply reply;
        std::optional<UpdateInfo> expected;
        LogLevel level;
        QString line;  // the whole line, or its start for failures whose text comes from the network layer
    };
    const QByteArray garbage = "<!doctype html><html><body>Site under maintenance</body></html>";
    // The body is trimmed before use but otherwise kept as the site wrote it: "  2.2 \r\n" is
    // reported as "2.2" and still counts as equal to 2.2.0. The oversized body would trim down to
    // a valid 2.3.0, but its 2005 bytes are over the limit of 256, so it is refused. The error
    // page must end as a failure too, not as an old version that would read as "up to date".
    const Case cases[] = {
        {"newer with line break",
         {.body = "2.2.1\n"},
         UpdateInfo{"2.2.1", "2.2.0", true},
         LogLevel::info,
         "🆕 Update available: 2.2.0 → 2.2.1"},
        {"equal",
         {.body = "2.2.0"},
         UpdateInfo{"2.2.0", "2.2.0", false},
         LogLevel::success,
         "✅ App is up to date (v2.2.0)"},
        {"short form",
         {.body = "  2.2 \r\n"},
         UpdateInfo{"2.2", "2.2.0", false},
         LogLevel::success,
         "✅ App is up to date (v2.2.0)"},
        {"pre-release",
         {.body = "3.0.0-beta"},
         UpdateInfo{"3.0.0-beta", "2.2.0", true},
         LogLevel::info,
         "🆕 Update available: 2.2.0 → 3.0.0-beta"},
        {"not found",
         {.status = 404, .body = "missing"},
         std::nullopt,
         LogLevel::warning,
         "⚠️ Failed to check updates: 404"},
        {"server error", {.status = 500}, std::nullopt, LogLevel::warning, "⚠️ Failed to check updates: 500"},
        {"error page served with 200",
         {.body = garbage},
         std::nullopt,
         LogLevel::error,
         "❌ Error checking updates: the version file holds no version number"},
        {"empty body",
         {.body = ""},
         std::nullopt,
         LogLevel::error,
         "❌ Error checking updates: the version file holds no version number"},
        {"oversized body",
         {.body = "2.3.0" + QByteArray(2000, ' ')},
         std::nullopt,
         LogLevel::error,
         "❌ Error checking updates: the version file is longer than 256 bytes"},
        {"redirect to plain HTTP",
         {.status = 302, .location = site.url("/elsewhere.txt").toEncoded()},
         std::nullopt,
         LogLevel::error,
         "❌ Error checking updates: refused a redirect to the non-HTTPS address http://127.0.0.1"},
        // Refused before any connection is made, so no name is looked up either.
        {"redirect to HTTPS on another site",
         {.status = 301, .location = "https://sopora-elsewhere.invalid/latest_version.txt"},
         std::nullopt,
         LogLevel::error,
         "❌ Error checking updates: refused a redirect to another site: "
         "https://sopora-elsewhere.invalid/latest_version.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        site.setReply(c.reply);
        // A new service for each answer, so that no case can lean on what an earlier one left
        // behind.
        UpdateService service = makeService(site.url("/latest_version.txt"));
        const std::optional<UpdateInfo> result = runTask(service.checkForUpdates());
        EXPECT_EQ(result, c.expected);
        // One line for the start and one for the outcome; a failure that was logged twice would
        // show here.
        ASSERT_EQ(recorder.records().size(), 2u) << recorder.messages().join('\n').toStdString();
        EXPECT_EQ(recorder.records()[0].message, "🔍 Checking for updates...");
        EXPECT_EQ(recorder.records()[0].level, LogLevel::info);
        // Only the start is compared because the refused plain-HTTP address goes on with a port
        // that is chosen at run time.
        EXPECT_TRUE(recorder.records()[1].message.startsWith(c.line)) << recorder.records()[1].message.toStdString();
        EXPECT_EQ(recorder.records()[1].level, c.level);
        EXPECT_EQ(recorder.records()[1].tag, "UpdateService");
    }
    // The plain-HTTP redirect points back at this same site, so following it would have made 12
    // requests out of the 11 cases.
    EXPECT_EQ(site.requests(), static_cast<int>(std::size(cases)));  // no redirect was followed
}

TEST(UpdateRedirects, OnlyHttpsOnTheSitesOwnHostAndPortIsFollowed) {
    struct Case {
        const char* asked;
        const char* target;
        bool followed;
    };
    for (const Case& c : {
             Case{"https://sopora.example/latest_version.txt", "https://sopora.example/v2/latest_version.txt", true},
             Case{"https://sopora.example/latest_version.txt", "https://www.sopora.example/latest_version.txt", true},
             Case{"https://www.sopora.example/latest_version.txt", "https://sopora.example/latest_version.txt", true},
             Case{"https://sopora.example/latest_version.txt", "https://SOPORA.example/latest_version.txt", true},
             Case{"https://sopora.example/f", "https://sopora.example:443/f", true},
             Case{"http://sopora.example/f", "https://sopora.example/f", true},  // an upgrade to HTTPS
             Case{"https://sopora.example:8443/f", "https://sopora.example:8443/g", true},
             // Away from HTTPS, or to another site.
             Case{"https://sopora.example/f", "http://sopora.example/f", false},
             Case{"https://sopora.example/f", "ftp://sopora.example/f", false},
             Case{"https://sopora.example/f", "https://sopora.example.evil.test/f", false},
             Case{"https://sopora.example/f", "https://evil.test/sopora.example/f", false},
             Case{"https://sopora.example/f", "https://cdn.sopora.example/f", false},
             Case{"https://sopora.example/f", "https://www.www.sopora.example/f", false},
             Case{"https://sopora.example/f", "https://sopora.example:8443/f", false},
             Case{"https://sopora.example:8443/f", "https://sopora.example/f", false},
             Case{"https://sopora.example/f", "https:///f", false},
             Case{"https://sopora.example/f", "", false},
         }) {
        SCOPED_TRACE(std::string(c.asked) + " -> " + c.target);
        // The rule is a static function on two addresses, so the cases need neither a service nor
        // a connection.
        EXPECT_EQ(UpdateService::mayFollowRedirect(QUrl(QString::fromUtf8(c.asked)), QUrl(QString::fromUtf8(c.target))),
                  c.followed);
    }
}

TEST_F(UpdateServiceTest, ASiteThatNeverAnswersEndsWithinTheBoundAsAFailure) {
    // The site takes the request but sends no reply, so only the service's own time limit can end
    // the check.
    site.setReply({.silent = true});
    UpdateService service = makeService(site.url("/latest_version.txt"), 300ms);
    // runTask's own deadline, far below the real 5 s, fails the test if the bound does not hold.
    const std::optional<UpdateInfo> result = runTask(service.checkForUpdates(), 3s);
    // Running out of time gives no result at all, so it cannot be taken for "up to date".
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(recorder.records().size(), 2u);
    // The text names the limit that was passed in, here 300 ms, and not the default one.
    EXPECT_EQ(recorder.records()[1].message, "❌ Error checking updates: no answer within 300 ms");
    EXPECT_EQ(recorder.records()[1].level, LogLevel::error);
}

TEST_F(UpdateServiceTest, NoServerAtTheAddressIsAFailureNotUpToDate) {
    // Nothing listens on a port that was just found free, so the connection itself fails and no
    // HTTP status ever comes.
    UpdateService service =
        makeService(QUrl(QStringLiteral("http://127.0.0.1:%1/latest_version.txt").arg(testing::freeTcpPort())));
    EXPECT_FALSE(runTask(service.checkForUpdates()).has_value());
    ASSERT_EQ(recorder.records().size(), 2u);
    // The rest of the line is the network layer's own wording, so only the service's part is
    // compared.
    EXPECT_TRUE(recorder.records()[1].message.startsWith("❌ Error checking updates: "));
    EXPECT_EQ(recorder.records()[1].level, LogLevel::error);
}

}  // namespace
}  // namespace sopora
