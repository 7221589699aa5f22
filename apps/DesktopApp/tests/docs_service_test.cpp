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
