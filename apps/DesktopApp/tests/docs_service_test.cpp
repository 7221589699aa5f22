// The documentation address per interface language, and what happens when no browser can show it.

#include "services/docs_service.hpp"

#include "core/desktop_config.hpp"
#include "keystal/services/logger_service.hpp"
#include "keystal/services/remote_config_service.hpp"
#include "recording_url_opener.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

namespace sopora {
namespace {

using keystal::testing::runTask;

class DocsServiceTest : public ::testing::Test {
protected:
    keystal::LoggerService logger;
    keystal::testing::LogRecorder recorder{logger};
    keystal::RemoteConfigService remoteConfig{logger};
    testing::RecordingUrlOpener browser;
    DocsService docs{remoteConfig, logger, QUrl("https://docs.example.test/"), "/docs"};
};

TEST_F(DocsServiceTest, OpensTheIndexOfTheInterfaceLanguage) {
    for (const char* code : {"en", "es", "de", "zh"}) {
        SCOPED_TRACE(code);
        recorder.clear();
        runTask(docs.openDocs(QString::fromLatin1(code)));
        const QString expected = QStringLiteral("https://docs.example.test/docs/%1/").arg(QLatin1String(code));
        ASSERT_FALSE(browser.opened.isEmpty());
        EXPECT_EQ(browser.opened.last(), QUrl(expected));
        EXPECT_EQ(recorder.startingWith("Opening docs in browser: ").at(0).message,
                  "Opening docs in browser: " + expected);
    }
    // The product's own site is an HTTPS address.
    DocsService product{remoteConfig, logger, shippedProductLinks().webSite, shippedProductLinks().docsPath};
    EXPECT_TRUE(product._buildIndexUrl("es").startsWith("https://"));
    EXPECT_TRUE(product._buildIndexUrl("es").endsWith("/docs/es/"));
}

TEST_F(DocsServiceTest, WithoutABrowserOneErrorLineAndNothingElse) {
    browser.browserAvailable = false;
    EXPECT_NO_THROW(runTask(docs.openDocs("de")));
    EXPECT_TRUE(browser.opened.isEmpty());
    const auto errors = recorder.startingWith("Failed to open docs URL: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "Failed to open docs URL: https://docs.example.test/docs/de/");
    EXPECT_EQ(errors[0].level, keystal::LogLevel::error);
    EXPECT_EQ(errors[0].tag, "DocsService");
}

}  // namespace
}  // namespace sopora

namespace sopora {
namespace {

// Tests point the web site at a server of their own; nobody can point it anywhere else.
TEST(WebSiteOverride, OnlyAPlainHttpLoopbackAddressIsTaken) {
    const struct {
        const char* value;
        bool taken;
    } cases[] = {
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1", true},
        {"http://[::1]:9000/site", true},
        {"https://127.0.0.1:8080", false},  // tests serve plain HTTP; the shipped site is the HTTPS one
        {"http://localhost:8080", false},
        {"http://127.0.0.1.example.test/", false},
        {"http://10.0.0.1:8080", false},
        {"http://sopora.example.test", false},
        {"http://user@127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/?next=http://example.test", false},
        {"http://127.0.0.1:8080/#x", false},
        {"file:///etc/passwd", false},
        {"127.0.0.1:8080", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(loopbackWebSite(QString::fromLatin1(c.value)).has_value(), c.taken);
    }
    // What the test programs set (before the first test) reaches the update check and the documentation.
    EXPECT_EQ(productLinks().versionFile(), QUrl("http://127.0.0.1:1/latest_version.txt"));
    EXPECT_EQ(productLinks().onSite(productLinks().docsPath), QUrl("http://127.0.0.1:1/docs"));
    EXPECT_EQ(productLinks().downloadPage, QUrl("http://127.0.0.1:1/download"));
}

}  // namespace
}  // namespace sopora
