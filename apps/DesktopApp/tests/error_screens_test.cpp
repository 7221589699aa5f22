// The error screens: a card that fails to build becomes the placeholder while the rest of the page works, and the
// fallback window of a failed start-up shows the report and quits with exit code 1.

#include "core/desktop_config.hpp"
#include "header_service_set.hpp"
#include "keystal/theme/app_theme.hpp"
#include "keystal/widgets/sop_text_button.hpp"
#include "presentation/error/error_widget_screen.hpp"
#include "presentation/error/fallback_app.hpp"
#include "presentation/pages/server_control_page.hpp"
#include "presentation/widgets/header/app_header.hpp"
#include "presentation/widgets/server_action_button.hpp"
#include "presentation/widgets/vpn/vpn_info_card.hpp"
#include "scripted_blocs.hpp"
#include "test_environment.hpp"
#include "ui_fixture.hpp"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace sopora {
namespace {

TEST(ErrorWidgetScreen, AFailingCardIsReplacedAndTheRestOfThePageWorks) {
    testing::ScopedLanguage english{QStringLiteral("en")};
    ScriptedServerBloc server;
    ScriptedSettingsBloc settings{SettingsState{.themeMode = ThemeMode::light, .port = 8081, .isLoading = false}};
    keystal::LoggerService logger;
    testing::HeaderServiceSet standIns{logger};
    // The page calls this hook with the name of a part; throwing for one name makes that card
    // alone fail, with a text the report can be searched for.
    ServerControlPage page(server, settings, standIns.services(), nullptr, [](const QString& part) {
        if (part == QStringLiteral("vpnInfoCard")) {
            throw std::runtime_error("vpn card broke");
        }
    });
    // The size is fixed so that the page cannot grow to make room for the report, which is what
    // gives the height check below its meaning.
    page.setFixedSize(935, 515);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    // Two separate checks: the page's own accessor must be null, and no half-built card may be
    // left behind in the widget tree.
    EXPECT_EQ(page.vpnCard(), nullptr);
    EXPECT_EQ(page.findChild<VpnInfoCard*>(), nullptr);
    auto* placeholder = page.findChild<ErrorWidgetScreen*>();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_TRUE(placeholder->findChild<QLabel*>(QStringLiteral("errorReport"))
                    ->text()
                    .endsWith(QStringLiteral("Error: vpn card broke\n")));
    // It keeps the height its report needs; the column scrolls rather than cutting it.
    EXPECT_GE(placeholder->height(), placeholder->sizeHint().height());

    // The header and the other cards still answer.
    QTest::mouseClick(page.header()->settingsButton(), Qt::LeftButton);
    EXPECT_NE(page.header()->settingsPopupEntry(), nullptr);
    QTest::mouseClick(page.actionButton(), Qt::LeftButton);
    // The start event may reach the bloc after the click has returned, so the test waits for it
    // before reading the last one.
    ASSERT_TRUE(keystal::testing::waitUntil([&] { return !server.events().empty(); }));
    EXPECT_TRUE(std::holds_alternative<OnStartServer>(server.events().back()));
    // A copy with just the status changed, so that the new label can come from nothing but the
    // switch to running.
    ServerState running = server.state();
    running.status = ServerStatus::running;
    server.setState(running);
    EXPECT_EQ(page.actionButton()->labelKey(), QStringLiteral("server.stopServer"));
}

// The placeholder brings its own text colours: they must read on the page of either theme.
TEST(ErrorWidgetScreen, ItsTitleAndSupportLineReadInBothThemes) {
    for (const keystal::ThemeData* theme : {&keystal::AppTheme::lightTheme(), &keystal::AppTheme::darkTheme()}) {
        SCOPED_TRACE(theme->dark ? "dark" : "light");
        // Set before the placeholder is built, so that whatever it takes from the current theme
        // belongs to the background it is measured against.
        keystal::AppTheme::setCurrent(*theme);
        ErrorWidgetScreen placeholder(std::make_exception_ptr(std::runtime_error("broke")));
        for (const QString& name : {QStringLiteral("errorTitle"), QStringLiteral("supportContact")}) {
            auto* label = placeholder.findChild<QLabel*>(name);
            ASSERT_NE(label, nullptr);
            // A style sheet's colours reach the palette when the widget is polished, which
            // normally waits until it is shown; this label never is.
            label->ensurePolished();
            // The text's colour laid over the page, as the eye sees it.
            const QColor text = label->palette().color(QPalette::WindowText);
            // Each channel is mixed by the text's opacity: black at 0.6 over white gives 0 * 0.6 +
            // 1 * 0.4 = 0.4, a mid grey with less contrast than pure black.
            const double alpha = text.alphaF();
            const QColor seen = QColor::fromRgbF(text.redF() * alpha + theme->background.redF() * (1 - alpha),
                                                 text.greenF() * alpha + theme->background.greenF() * (1 - alpha),
                                                 text.blueF() * alpha + theme->background.blueF() * (1 - alpha));
            EXPECT_GE(keystal::contrastRatio(seen, theme->background), keystal::kMinimumTextContrast)
                << name.toStdString();
        }
    }
    // The current theme is shared by the whole process, so light is put back for the tests that
    // run after this one.
    keystal::AppTheme::setCurrent(keystal::AppTheme::lightTheme());
}

TEST(FallbackApp, ShowsTheReportWithoutContextAndTheSupportAddress) {
    FallbackApp fallback(std::make_exception_ptr(std::runtime_error("Cannot open the preference store")));
    const QString report = fallback.findChild<QLabel*>(QStringLiteral("errorReport"))->text();
    // Seven line ends, the last of them after the error text, so the report is seven lines long; a
    // section about the context would raise the count.
    EXPECT_EQ(report.count(QLatin1Char('\n')), 7);
    EXPECT_TRUE(report.endsWith(QStringLiteral("Error: Cannot open the preference store\n")));
    EXPECT_EQ(fallback.findChild<QLabel*>(QStringLiteral("supportContact"))->text(),
              QStringLiteral("Contact the developer: ") + QString::fromLatin1(product::kSupportEmail));
    EXPECT_EQ(fallback.quitButton()->text(), QStringLiteral("Quit"));
}

TEST(FallbackAppDeathTest, QuitEndsTheProcessWithExitCode1) {
    // In this style the child process runs the test binary afresh up to the statement below,
    // instead of going on from a fork of a process where Qt is already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process. The click is queued with a zero timer because quitting
    // has no effect before exec() has started the event loop. exec() returns the code given on
    // quitting and std::exit passes it on, so a plain quit with 0 would fail the test. The empty
    // pattern accepts any error output.
    EXPECT_EXIT(
        {
            FallbackApp fallback(std::make_exception_ptr(std::runtime_error("boom")));
            fallback.show();
            QTimer::singleShot(0, &fallback, [&] { QTest::mouseClick(fallback.quitButton(), Qt::LeftButton); });
            std::exit(QCoreApplication::exec());
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace sopora
