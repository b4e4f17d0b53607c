/*
 * Checks the colour and font value types through their public factories. Static colours clamp
 * their components and compare by value. Dynamic colours resolve against the main screen's
 * interface style, a trait scope, or an explicit trait collection. The OS-version case shows the
 * screen refusing dark below major version 13. Fonts come from text styles, names and system
 * sizes, with metrics and equality checked. The screen singleton and the OS version override are
 * process-wide, so each test that changes them sets them back before it ends.
 */
#include <platform_foundation/NSProcessInfo.h>
#include <platform_uikit/UIColor.h>
#include <platform_uikit/UIFont.h>
#include <platform_uikit/UIScreen.h>

#include <gtest/gtest.h>

namespace {

TEST(UIColor, ComponentsAreClampedAndCompareByValue) {
    // Red 1.5 is clamped to 1 and green -0.2 to 0; blue and alpha are already in range and stay
    // exact.
    auto c = UIColor::colorWithRed(1.5, -0.2, 0.25, 0.5);
    double r, g, b, a;
    ASSERT_TRUE(c->getRed(&r, &g, &b, &a));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0.25);
    EXPECT_EQ(a, 0.5);
    EXPECT_TRUE(c->isEqual(*UIColor::colorWithRed(1, 0, 0.25, 0.5)));
    EXPECT_FALSE(c->isEqual(*UIColor::colorWithRed(1, 0, 0.25, 0.6)));
    EXPECT_TRUE(UIColor::redColor()->isEqual(*UIColor::colorWithRed(1, 0, 0, 1)));
    // Two null colours count as equal, but null against a real colour does not.
    EXPECT_TRUE(UIColorsEqual(nullptr, nullptr));
    EXPECT_FALSE(UIColorsEqual(UIColor::redColor(), nullptr));
    // 0.5 × 255 is 127.5, and the expected 128 shows rgba8 rounds to nearest rather than
    // truncating.
    EXPECT_EQ(UIColor::colorWithWhite(0.5, 1)->rgba8(), (std::array<uint8_t, 4>{128, 128, 128, 255}));
    EXPECT_EQ(UIColor::colorWithHue(0, 1, 1, 1)->rgba8(), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    // A hue of one third of the circle lands fully on green.
    EXPECT_EQ(UIColor::colorWithHue(1.0 / 3, 1, 1, 1)->rgba8(), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(UIColor::redColor()->colorWithAlphaComponent(0.2)->alpha(), 0.2);
    EXPECT_EQ(UIColor::colorNamed("nope"), nullptr);
    // The name lookup must return the very object the accessor returns, because EXPECT_EQ compares
    // the pointers themselves.
    EXPECT_EQ(UIColor::colorNamed("systemBlueColor"), UIColor::systemBlueColor());
}

TEST(UIColor, DynamicColoursFollowTheStyleTheyAreResolvedAgainst) {
    struct Case {
        UIColorPtr color;
        std::array<uint8_t, 4> light, dark;
    };
    const Case cases[] = {
        {UIColor::systemBackgroundColor(), {255, 255, 255, 255}, {0, 0, 0, 255}},
        {UIColor::labelColor(), {0, 0, 0, 255}, {255, 255, 255, 255}},
        {UIColor::systemBlueColor(), {0, 122, 255, 255}, {10, 132, 255, 255}},
        {UIColor::secondaryLabelColor(), {60, 60, 67, 153}, {235, 235, 245, 153}},
        {UIColor::systemBlueColor()->colorWithAlphaComponent(0.5), {0, 122, 255, 128}, {10, 132, 255, 128}},
    };
    // The main screen is shared by every test, so the style set in this loop is put back to light
    // after it.
    auto screen = UIScreen::mainScreen();
    for (auto& c : cases) {
        SCOPED_TRACE(c.color->description());
        EXPECT_TRUE(c.color->isDynamic());
        screen->setUserInterfaceStyle(UIUserInterfaceStyleLight);
        EXPECT_EQ(c.color->rgba8(), c.light);
        screen->setUserInterfaceStyle(UIUserInterfaceStyleDark);
        EXPECT_EQ(c.color->rgba8(), c.dark);
        {
            // While this scope lives, its light traits win over the screen's dark style.
            UITraitCollection::Scope scope(
                UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyleLight));
            EXPECT_EQ(c.color->rgba8(), c.light);
        }
        // Resolving fixes the light value, so the result no longer follows the screen's style.
        auto resolved = c.color->resolvedColorWithTraitCollection(
            *UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyleLight));
        EXPECT_FALSE(resolved->isDynamic());
        EXPECT_EQ(resolved->rgba8(), c.light);
    }
    screen->setUserInterfaceStyle(UIUserInterfaceStyleLight);
    // Dynamic colours are equal only to themselves.
    EXPECT_TRUE(UIColor::labelColor()->isEqual(*UIColor::labelColor()));
    EXPECT_FALSE(UIColor::labelColor()->isEqual(*UIColor::blackColor()));
    // A provider answering nothing resolves to clear instead of failing.
    auto broken = UIColor::colorWithDynamicProvider([](const UITraitCollection&) { return UIColorPtr(); });
    // An alpha of 0 is how the clear fallback is observed.
    EXPECT_EQ(broken->alpha(), 0);
}

// Below 13 the system has no dark appearance: the screen's traits stay light when dark is
// asked for, and the dynamic colours with them; from 13 on dark is dark.
TEST(UIColor, TheScreenIsLightWhateverIsAskedBeforeThirteen) {
    const struct {
        NSOperatingSystemVersion os;
        UIUserInterfaceStyle style;
        std::array<uint8_t, 4> label;
    } cases[] = {{{12, 4, 0}, UIUserInterfaceStyleLight, {0, 0, 0, 255}},
                 {{13, 0, 0}, UIUserInterfaceStyleDark, {255, 255, 255, 255}},
                 {{15, 0, 0}, UIUserInterfaceStyleDark, {255, 255, 255, 255}}};
    auto screen = UIScreen::mainScreen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.os.majorVersion);
        // The version override stays in force until it is cleared, which happens only after the
        // loop.
        NSProcessInfo::setOperatingSystemVersionForTesting(c.os);
        screen->setUserInterfaceStyle(UIUserInterfaceStyleDark);
        EXPECT_EQ(screen->traitCollection()->userInterfaceStyle(), c.style);
        EXPECT_EQ(UIColor::labelColor()->rgba8(), c.label);
        // Each case ends back at light, so the next case starts from the same state.
        screen->setUserInterfaceStyle(UIUserInterfaceStyleLight);
        EXPECT_EQ(screen->traitCollection()->userInterfaceStyle(), UIUserInterfaceStyleLight);
    }
    NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
}

TEST(UIFont, TextStylesSizesAndMetrics) {
    struct Case {
        UIFontTextStyle style;
        double size;
        bool bold;
    };
    const Case cases[] = {{UIFontTextStyleBody, 17, false},    {UIFontTextStyleSubheadline, 15, false},
                          {UIFontTextStyleFootnote, 13, false}, {UIFontTextStyleCaption1, 12, false},
                          {UIFontTextStyleHeadline, 17, true},  {"unknown", 17, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.style);
        auto font = UIFont::preferredFontForTextStyle(c.style);
        EXPECT_EQ(font->pointSize(), c.size);
        EXPECT_EQ(font->isBold(), c.bold);
    }
    auto font = UIFont::fontWithName("Avenir-Heavy", 20);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->fontName(), "Avenir-Heavy");
    EXPECT_EQ(font->familyName(), "Avenir");
    EXPECT_DOUBLE_EQ(font->ascender(), 19);
    EXPECT_DOUBLE_EQ(font->descender(), -5);
    // 24 is the ascender 19 minus the descender -5.
    EXPECT_DOUBLE_EQ(font->lineHeight(), 24);
    EXPECT_EQ(UIFont::fontWithName("", 12), nullptr);
    // An empty name, or a size of 0, gives no font at all.
    EXPECT_EQ(UIFont::fontWithName("X", 0), nullptr);
    EXPECT_TRUE(UIFont::systemFontOfSize(12)->isEqual(*UIFont::systemFontOfSize(12)));
    EXPECT_FALSE(UIFont::systemFontOfSize(12)->isEqual(*UIFont::boldSystemFontOfSize(12)));
    EXPECT_TRUE(UIFont::systemFontOfSize(12, UIFontWeightBold)->isBold());
    // Only the new point size is checked here.
    EXPECT_EQ(UIFont::boldSystemFontOfSize(12)->fontWithSize(30)->pointSize(), 30);
}

}  // namespace
