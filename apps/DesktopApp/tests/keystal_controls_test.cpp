// The shared look: the theme extension's interpolation, the filled button's busy and disabled behaviour, and the
// nesting order of wrappers.

#include "keystal/theme/app_theme.hpp"
#include "keystal/widgets/sop_button.hpp"
#include "keystal/wrappers/multi_wrapper.hpp"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using keystal::AppThemeExtension;

// Checks theme colours, button clicks and widget nesting against values worked out in the tests.
// The colour tests are plain arithmetic on the light and dark themes, while the button and wrapper
// tests build real widgets and so need a running QApplication. The tests share no state, and a Qt
// parent or a unique_ptr ends up owning the widgets. This empty subclass gives lerp a
// ThemeExtension that is not an AppThemeExtension.
class OtherExtension : public keystal::ThemeExtension {};

TEST(AppThemeExtension, LerpGivesEitherEndAndIgnoresOtherKinds) {
    const auto light = AppThemeExtension::light();
    const auto dark = AppThemeExtension::dark();
    EXPECT_EQ(light.lerp(&dark, 0.0), light);
    EXPECT_EQ(light.lerp(&dark, 1.0), dark);
    const OtherExtension other;
    // At 0.5 a real blend would differ from light, so equality shows that lerp fell back to its
    // own colours.
    EXPECT_EQ(light.lerp(&other, 0.5), light);
    EXPECT_EQ(light.lerp(nullptr, 0.5), light);
    // Halfway, each channel separately: slot 1 goes from 0xC05AD9 to 0xCE70E0.
    const QColor mid = light.lerp(&dark, 0.5).colors()[0];
    // Red runs from 192 to 206, so the middle is 199; green from 90 to 112 gives 101. The added 1
    // would round an odd sum up, but 398 is even.
    EXPECT_EQ(mid.red(), (0xC0 + 0xCE + 1) / 2);
    EXPECT_EQ(mid.green(), (0x5A + 0x70) / 2);
    // Slot 15 is the warm background at 90 %.
    EXPECT_NEAR(light.colors()[14].alphaF(), 0.9, 0.005);
    // rgb() reports full opacity whatever the alpha, so only the hue is compared here.
    EXPECT_EQ(dark.colors()[14].rgb(), QColor(0x1A, 0x1A, 0x1A).rgb());
}

TEST(AppTheme, ContrastRatioAndLegibleTextMeetTheGuidelinesFigure) {
    EXPECT_NEAR(keystal::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(keystal::contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    // Mid grey 0x77 lies just under the 4.5 that WCAG asks of normal text, so a small error in the
    // luminance formula shows up.
    EXPECT_NEAR(keystal::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    EXPECT_DOUBLE_EQ(keystal::contrastRatio(Qt::gray, Qt::gray), 1.0);
    for (const keystal::ThemeData* theme : {&keystal::AppTheme::lightTheme(), &keystal::AppTheme::darkTheme()}) {
        SCOPED_TRACE(theme->dark ? "dark" : "light");
        for (const QColor& background : {theme->background, theme->surface, theme->surfaceContainer}) {
            for (const QColor& text : {theme->primary, theme->onSurfaceVariant, QColor(Qt::gray)}) {
                const QColor legible = keystal::legibleOn(text, background);
                EXPECT_GE(keystal::contrastRatio(legible, background), keystal::kMinimumTextContrast)
                    << text.name().toStdString() << " on " << background.name().toStdString();
                // A colour that already reads well is kept as it is.
                if (keystal::contrastRatio(text, background) >= keystal::kMinimumTextContrast) {
                    EXPECT_EQ(legible, text);
                }
            }
        }
    }
}

TEST(SopButton, ClicksOnlyWhenEnabledAndNotBusy) {
    struct Case {
        bool enabled;
        bool busy;
        bool clicks;
    };
    // All four flag combinations: busy blocks the click without fading the fill, disabled does
    // both.
    const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "enabled " << c.enabled << " busy " << c.busy);
        QWidget window;
        auto* button = new keystal::SopButton(QStringLiteral("server.startServer"), &window);
        button->setEnabledFlag(c.enabled);
        button->setBusy(c.busy);
        button->resize(200, 56);
        window.show();
        // The spy has to exist before the click, which is delivered synchronously and can be
        // counted at once.
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(clicked.size(), c.clicks ? 1 : 0);
        // A disabled button keeps the primary hue, only faded.
        EXPECT_EQ(button->fillColor().alphaF() < 1.0f, !c.enabled);
    }
}

TEST(MultiWrapper, FirstWrapperEndsUpOutermost) {
    auto wrapWith = [](const char* name) {
        // The name is captured by value because the returned lambda outlives wrapWith's parameter.
        return [name](QWidget* child) -> QWidget* {
            auto* wrapper = new QWidget();
            wrapper->setObjectName(QString::fromLatin1(name));
            (new QVBoxLayout(wrapper))->addWidget(child);
            return wrapper;
        };
    };
    auto* child = new QWidget();
    child->setObjectName(QStringLiteral("C"));
    // Expected tree: A holds B, B holds C. Deleting the root deletes the other two through Qt's
    // parent ownership.
    std::unique_ptr<QWidget> root(keystal::MultiWrapper({wrapWith("A"), wrapWith("B")}, child).build());
    EXPECT_EQ(root->objectName(), QStringLiteral("A"));
    ASSERT_NE(child->parentWidget(), nullptr);
    EXPECT_EQ(child->parentWidget()->objectName(), QStringLiteral("B"));
    EXPECT_EQ(child->parentWidget()->parentWidget(), root.get());

    auto* alone = new QWidget();
    std::unique_ptr<QWidget> same(keystal::MultiWrapper({}, alone).build());
    EXPECT_EQ(same.get(), alone);
}

}  // namespace
