// Which implementation a platform seam gives: a test's fake before what the composition root provided, that before
// the stand-in of a process without a GUI (no tray, no browser); each scope restores what was there before.

#include "fake_tray_icon.hpp"
#include "platform/tray_icon.hpp"
#include "platform/url_opener.hpp"
#include "presentation/system/desktop_url_opener.hpp"
#include "presentation/system/gui_platform.hpp"
#include "presentation/system/system_tray_icon.hpp"
#include "recording_url_opener.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace sopora {
namespace {

using platform::TrayIcon;
using platform::UrlOpener;

const QUrl kAddress(QStringLiteral("https://sopora.app/docs/en/"));

TEST(PlatformSeams, WithoutTheGuiThereIsNoTrayAndNoBrowser) {
    EXPECT_FALSE(TrayIcon::current().isAvailable());
    TrayIcon::current().show(QStringLiteral(":/none"), QStringLiteral("Sopora Desktop"), nullptr);
    EXPECT_FALSE(TrayIcon::current().isShown());
    EXPECT_FALSE(UrlOpener::current().canOpen(kAddress));
    EXPECT_FALSE(UrlOpener::current().open(kAddress));
}

TEST(PlatformSeams, AFakeComesBeforeWhatTheCompositionRootProvided) {
    const TrayIcon* standIn = &TrayIcon::current();
    const UrlOpener* noBrowser = &UrlOpener::current();
    std::optional<GuiPlatform> gui(std::in_place);
    EXPECT_NE(dynamic_cast<SystemTrayIcon*>(&TrayIcon::current()), nullptr);
    EXPECT_NE(dynamic_cast<DesktopUrlOpener*>(&UrlOpener::current()), nullptr);
    {
        testing::FakeTrayIcon tray;
        testing::RecordingUrlOpener browser;
        EXPECT_EQ(&TrayIcon::current(), &tray);
        EXPECT_EQ(&UrlOpener::current(), &browser);
        EXPECT_TRUE(UrlOpener::current().open(kAddress));
        EXPECT_EQ(browser.opened, QList<QUrl>{kAddress});
    }
    EXPECT_NE(dynamic_cast<SystemTrayIcon*>(&TrayIcon::current()), nullptr);
    gui.reset();
    EXPECT_EQ(&TrayIcon::current(), standIn);
    EXPECT_EQ(&UrlOpener::current(), noBrowser);
}

// The address check of the desktop's opener needs no browser: what it refuses, it refuses everywhere.
TEST(PlatformSeams, TheDesktopOpenerRefusesAnAddressThatIsNoAddress) {
    const DesktopUrlOpener opener;
    EXPECT_FALSE(opener.canOpen(QUrl()));
    EXPECT_FALSE(opener.canOpen(QUrl(QStringLiteral("docs/en/"))));
}

}  // namespace
}  // namespace sopora
