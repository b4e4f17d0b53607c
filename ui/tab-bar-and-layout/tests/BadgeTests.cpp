// The badge engine on plain views (style by value, sizes, corner radii,
// stored records, animations), the view classification over a real bar's
// subviews, the red point of a tab control, and tab item badges with the
// exchanged platform badge setter.

#include "TabBarTestSupport.h"

#include <ui_tab_bar_and_layout/TBBadge.h>
#include <ui_tab_bar_and_layout/TBBadgeAnimations.h>
#include <ui_tab_bar_and_layout/TBControlExtension.h>
#include <ui_tab_bar_and_layout/TBItemBadges.h>
#include <ui_tab_bar_and_layout/TBTabSubviews.h>
#include <ui_tab_bar_and_layout/TBViewControllerExtension.h>

#include <platform_runtime/AssociatedObjects.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/CALayer.h>
#include <platform_uikit/NSAttributedString.h>
#include <platform_uikit/UIButton.h>
#include <platform_uikit/UIImageView.h>
#include <platform_uikit/UITabBarButton.h>

#include <cmath>
#include <functional>

using namespace tab_test;

namespace {

// Each call makes a new 200x200 superview holding a 30x30 view at (10,10). Every test gets a fresh
// host whose top-right corner, in its own bounds, is at x 30, y 0.
UIViewPtr host() {
    // The superviews live as long as the test program: views hold theirs weakly.
    static std::vector<UIViewPtr> superviews;
    auto superview = superviews.emplace_back(std::make_shared<UIView>(CGRectMake(0, 0, 200, 200)));
    auto view = std::make_shared<UIView>(CGRectMake(10, 10, 30, 30));
    superview->addSubview(view);
    return view;
}

// The size a text badge takes with a font and margin (by default the engine's).
CGSize textSize(const std::string& text, const UIFontPtr& font = UIFont::boldSystemFontOfSize(9), double margin = 8) {
    Value::Dictionary a;
    a[Value(NSFontAttributeName)] = Value(font);
    // The text is measured in a box 375 points wide and unbounded in height, with line-fragment
    // origin and font leading, keyed only by the font attribute.
    CGRect box = NSString::boundingRectWithSize(text, CGSizeMake(375, 1e9), NSStringDrawingUsesLineFragmentOrigin | NSStringDrawingUsesFontLeading, a);
    // Each side is cast to float, rounded up and grown by the margin.
    const double w = std::ceil(static_cast<float>(box.size.width)) + margin,
                 h = std::ceil(static_cast<float>(box.size.height)) + margin;
    // The width is raised to the height so short text gives a circle. Example: height 19 with
    // width 14 gives a 19x19 badge.
    return CGSizeMake(w < h ? h : w, h);
}

double textWidth(const std::string& text) { return textSize(text).width; }

TEST_F(TabBarTest, TheValueChoosesTheBadgesStyle) {
    struct Case {
        std::optional<std::string> value;
        bool shown;
        std::string text;
        int64_t tag;
    };
    // "0" hides the badge, "" gives tag 1, and every other value shows text with tag 4. Numbers
    // are read as integers ("007" shows "7") and capped at the default maximum 99 ("100" shows
    // "99+"). Words keep their case.
    for (const Case& c : {Case{"0", false, "", 0}, Case{"-5", true, "-5", 4}, Case{"100", true, "99+", 4},
                          Case{"99", true, "99", 4}, Case{"007", true, "7", 4}, Case{"", true, "", 1},
                          Case{"new", true, "new", 4}, Case{"NEW", true, "NEW", 4}, Case{"New", true, "New", 4}}) {
        SCOPED_TRACE(c.value.value_or("(none)"));
        auto view = host();
        tb_showBadgeValue(*view, c.value);
        auto badge = tb_badge(*view);
        EXPECT_EQ(tb_isShowBadge(*view), c.shown);
        if (!c.shown) continue;
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->text(), c.text);
        EXPECT_EQ(badge->tag(), c.tag);
        // Only tag-4 text badges are measured: the width comes from textWidth, and the centre x is
        // 32, the host's right edge 30 plus 2.
        if (c.tag == 4) {
            EXPECT_DOUBLE_EQ(badge->frame().size.width, textWidth(c.text));
            EXPECT_DOUBLE_EQ(badge->center().x, 30 + 2.0);
        }
        // Every shown badge's layer is put at TBFloatMax z position.
        EXPECT_EQ(badge->layer()->zPosition(), TBFloatMax);
    }
    // No value does nothing.
    auto view = host();
    // nullopt, unlike "0", never reaches the badge, so nothing is shown.
    tb_showBadgeValue(*view, std::nullopt);
    EXPECT_FALSE(tb_isShowBadge(*view));
}

TEST_F(TabBarTest, DotsAreEightOrTwiceTheRadiusAndSitBesideTheCorner) {
    auto view = host();
    // Default dot: width 8, corner radius 4, centred at (32, 0).
    tb_showBadge(*view);
    auto badge = tb_badge(*view);
    EXPECT_EQ(badge->frame().size.width, 8);
    EXPECT_EQ(badge->center().x, 32);
    EXPECT_EQ(badge->center().y, 0);
    EXPECT_EQ(badge->layer()->cornerRadius(), 4);

    auto other = host();
    // Radius 5 doubles to width 10. The centre offset (3, 4) adds to the default spot, giving x =
    // 32 + 3 = 35 and y = 0 + 4 = 4.
    tb_setBadgeRadius(*other, 5);
    tb_setBadgeCenterOffset(*other, CGPointMake(3, 4));
    tb_showBadge(*other);
    EXPECT_EQ(tb_badge(*other)->frame().size.width, 10);
    EXPECT_EQ(tb_badge(*other)->center().x, 35);
    EXPECT_EQ(tb_badge(*other)->center().y, 4);
}

TEST_F(TabBarTest, ASingleDigitIsRoundAndNewKeepsItsCornerForLaterNumbers) {
    auto view = host();
    tb_showBadgeValue(*view, std::string("7"));
    auto badge = tb_badge(*view);
    // One digit is narrower than it is tall, so the width is raised to the height and the badge is
    // round.
    EXPECT_EQ(badge->frame().size.width, badge->frame().size.height);
    EXPECT_DOUBLE_EQ(badge->layer()->cornerRadius(), badge->frame().size.height / 2);

    // "new" leaves a stored corner radius, and the later number "12" keeps that corner instead of
    // half its height.
    tb_showBadgeValue(*view, std::string("new"));
    const float corner = tb_badgeCornerRadius(*view);
    EXPECT_GT(corner, 0);
    tb_showBadgeValue(*view, std::string("12"));
    EXPECT_FLOAT_EQ(static_cast<float>(badge->layer()->cornerRadius()), corner);
}

// One view shown again and again: each show measures with the font and margin of that
// moment and centres on the corner plus the offset of that moment.
TEST_F(TabBarTest, RepeatedShowsFollowTheCurrentFontMarginAndOffset) {
    auto view = host();
    const UIFontPtr large = UIFont::boldSystemFontOfSize(15);
    struct Step {
        const char* name;
        std::function<void()> before;
        std::string value, text;
        CGSize size;
        CGPoint centre;
    };
    // The steps share one view and run in order, so each setting persists. The large font also
    // applies to "same font again", and margin 2 stays for the offset step, which centres at (32 +
    // 3.5, 0 - 4) = (35.5, -4).
    const Step steps[] = {
        {"default", [] {}, "5", "5", textSize("5"), {32, 0}},
        {"capped", [] {}, "123", "99+", textSize("99+"), {32, 0}},
        {"larger font", [&] { tb_setBadgeFont(*view, large); }, "42", "42", textSize("42", large), {32, 0}},
        {"same font again", [] {}, "43", "43", textSize("43", large), {32, 0}},
        {"font back", [&] { tb_setBadgeFont(*view, UIFont::boldSystemFontOfSize(9)); }, "42", "42", textSize("42"),
         {32, 0}},
        {"narrow margin", [&] { tb_setBadgeMargin(*view, 2); }, "42", "42",
         textSize("42", UIFont::boldSystemFontOfSize(9), 2), {32, 0}},
        {"offset", [&] { tb_setBadgeCenterOffset(*view, CGPointMake(3.5, -4)); }, "7", "7",
         textSize("7", UIFont::boldSystemFontOfSize(9), 2), {35.5, -4}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        tb_showBadgeValue(*view, step.value);
        auto badge = tb_badge(*view);
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->text(), step.text);
        EXPECT_EQ(badge->bounds().size, step.size);
        EXPECT_EQ(badge->center(), step.centre);
        // The expected frame is the expected size centred on the expected point, so bounds, centre
        // and frame must agree.
        EXPECT_EQ(badge->frame(), CGRectMake(step.centre.x - step.size.width / 2, step.centre.y - step.size.height / 2,
                                             step.size.width, step.size.height));
        EXPECT_DOUBLE_EQ(badge->layer()->cornerRadius(), step.size.height / 2);
    }
    // A label with a transform keeps its size (a frame change only moves it) and still
    // takes the centre; its corner follows the transformed height.
    auto badge = tb_badge(*view);
    const CGSize kept = badge->bounds().size;
    // Scale 2 doubles the visible height while show leaves the bounds alone, so the corner radius
    // is (2 × h) / 2 = h.
    badge->setTransform(CGAffineTransformMakeScale(2, 2));
    tb_showBadgeValue(*view, std::string("99"));
    EXPECT_EQ(badge->text(), "99");
    EXPECT_EQ(badge->bounds().size, kept);
    EXPECT_EQ(badge->center(), CGPointMake(35.5, -4));
    EXPECT_DOUBLE_EQ(badge->layer()->cornerRadius(), kept.height);
}

TEST_F(TabBarTest, StoredRecordsReadBackOrAsZero) {
    auto view = host();
    tb_setBadgeFrame(*view, CGRectMake(1, 2, 3, 4));
    EXPECT_EQ(tb_badgeFrame(*view).size.height, 4);
    // A frame record missing its height key is not read as a partial rect; the whole frame reads
    // as zero.
    objc_setAssociatedObject(*view, "tb_badgeFrame", Value::dict({{"x", 1}, {"y", 2}, {"width", 3}}),
                             OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    EXPECT_EQ(tb_badgeFrame(*view).size.width, 0);
    // Unset attributes on a plain view read as animation type 0, maximum 99 and margin 8.
    EXPECT_EQ(tb_badgeAnimationType(*view), 0u);
    EXPECT_EQ(tb_badgeMaximumBadgeNumber(*view), 99);
    EXPECT_FLOAT_EQ(tb_badgeMargin(*view), 8);
    // Clearing hides; resuming shows again.
    tb_showBadgeValue(*view, std::string("3"));
    // Clearing pauses the badge rather than removing it, and resuming shows the same badge again.
    tb_clearBadge(*view);
    EXPECT_TRUE(tb_isPauseBadge(*view));
    tb_resumeBadge(*view);
    EXPECT_TRUE(tb_isShowBadge(*view));
}

TEST_F(TabBarTest, AnimationTypesAddTheirAnimationUnderTheirKey) {
    struct Case {
        uint64_t type;
        const char* key;
        const char* keyPath;
    };
    // Types 1 to 4 each add one animation under their own key. The count of one checks that no
    // other animation is stacked on the layer.
    for (const Case& c : {Case{1, "scale", "transform.scale"}, Case{2, "shake", "position"},
                          Case{3, "bounce", "position"}, Case{4, "breathe", "opacity"}}) {
        SCOPED_TRACE(c.key);
        auto view = host();
        tb_showBadgeValue(*view, std::string("5"), c.type);
        auto animation = std::dynamic_pointer_cast<CAPropertyAnimation>(tb_badge(*view)->layer()->animationForKey(c.key));
        ASSERT_TRUE(animation);
        EXPECT_EQ(animation->keyPath, c.keyPath);
        EXPECT_EQ(tb_badge(*view)->layer()->animationKeys().size(), 1u);
    }
    // Breathing fades to opacity 0.1 and back, and stays on the layer after completion.
    auto breathe = std::dynamic_pointer_cast<CABasicAnimation>(tb_opacityForever_Animation(1.4f));
    EXPECT_TRUE(breathe->autoreverses);
    EXPECT_FALSE(breathe->removedOnCompletion);
    EXPECT_DOUBLE_EQ(breathe->toValue.doubleValue(), 0.1);
    auto rotation = std::dynamic_pointer_cast<CABasicAnimation>(tb_rotation(2, 3.14f, 1, 4));
    EXPECT_EQ(rotation->keyPath, "transform.rotation.y");
    EXPECT_TRUE(rotation->cumulative);
    EXPECT_EQ(rotation->repeatCount, 4);
    auto layer = std::make_shared<CALayer>();
    layer->setBounds(CGRectMake(0, 0, 40, 20));
    layer->setPosition(CGPointMake(100, 50));
    // With the layer at (100, 50), shake's second keyframe x is 100 − 10 = 90 and bounce's fourth
    // keyframe y is 50 + 5 = 55.
    auto shake = std::dynamic_pointer_cast<CAKeyframeAnimation>(tb_shake_AnimationRepeatTimes(1, 1, layer));
    EXPECT_EQ(shake->values[1].CGPointValue().x, 90);
    auto bounce = std::dynamic_pointer_cast<CAKeyframeAnimation>(tb_bounce_AnimationRepeatTimes(1, 1, layer));
    EXPECT_EQ(bounce->values[3].CGPointValue().y, 55);
    EXPECT_TRUE(shake->removedOnCompletion);
}

TEST_F(TabBarTest, ARealBarsSubviewsAreClassified) {
    appTabs();
    show(tabs);
    auto button = tabs->tbTabBar()->tabBarButtonArray()[0];
    EXPECT_TRUE(tb_isTabButton(*button));
    auto image = tb_tabImageView(button);
    ASSERT_TRUE(image);
    EXPECT_TRUE(std::dynamic_pointer_cast<UITabBarButtonImageView>(image));
    // The image lookup applied to the image view itself returns that same view.
    EXPECT_TRUE(tb_tabImageView(image) == image);
    EXPECT_TRUE(std::dynamic_pointer_cast<UITabBarButtonLabel>(tb_tabLabel(button)));
    EXPECT_TRUE(tb_tabBackgroundView(tabs->tabBar()));
    EXPECT_TRUE(tb_tabEffectView(button));  // from 13 the content sits in an effect view
    // A plain image view is never a tab image view; nothing counts as a centre button without one.
    auto plain = std::make_shared<UIImageView>();
    EXPECT_FALSE(tb_isTabImageView(*plain));
    // An ordinary tab button is neither the centre button nor a motion animation view.
    EXPECT_FALSE(tb_isPlusButton(*button));
    EXPECT_FALSE(tb_isMotionAnimationView(*button));
    // Invisibility at alpha 0.01 but not 0.02.
    auto view = host();
    // The invisibility threshold lies between these alphas: 0.01 counts as invisible, 0.02 does
    // not.
    view->setAlpha(0.01);
    EXPECT_TRUE(tb_isInvisiable(*view));
    view->setAlpha(0.02);
    EXPECT_FALSE(tb_isInvisiable(*view));
    // Indices of plain controls are "not found" whatever was stored.
    auto control = std::make_shared<UIControl>();
    // A plain control ignores the stored index, and both index getters answer TBNotFound.
    tb_setTabBarChildViewControllerIndex(*control, 3);
    EXPECT_EQ(tb_tabBarChildViewControllerIndex(*control), TBNotFound);
    EXPECT_EQ(tb_tabBarItemVisibleIndex(*control), TBNotFound);
}

TEST_F(TabBarTest, TheRedPointIsAddedOnceAndCentresOnTheImagesTopRightCorner) {
    appTabs();
    show(tabs);
    auto button = tabs->tbTabBar()->tabBarButtonArray()[1];
    tb_setTabBadgePointViewOffset(*button, UIOffset{2, 1});
    // The point is shown twice to check that the second call adds neither a second point view nor
    // more constraints: one subview, two constraints.
    tb_showTabBadgePoint(*button);
    tb_showTabBadgePoint(*button);
    auto point = tb_tabBadgePointView(*button);
    EXPECT_EQ(std::count(button->subviews().begin(), button->subviews().end(), point), 1);
    EXPECT_EQ(button->constraints().size(), 2u);
    EXPECT_TRUE(tb_isShowTabBadgePoint(*button));
    // Layout must run before positions are read. The point then centres on the image's right edge
    // plus 2 and its top plus 1, and is 9 wide.
    window->layoutIfNeeded();
    auto image = tb_tabImageView(button);
    const CGRect imageFrame = image->convertRectToView(image->bounds(), button.get());
    EXPECT_DOUBLE_EQ(point->center().x, CGRectGetMaxX(imageFrame) + 2);
    EXPECT_DOUBLE_EQ(point->center().y, imageFrame.origin.y + 1);
    EXPECT_DOUBLE_EQ(point->frame().size.width, 9);

    // A platform badge value (also none) clears the red point and the custom badge.
    const auto& item = navigations[1]->tabBarItem();
    tb_showBadgeValue(*item, std::string("5"));
    EXPECT_TRUE(tb_isShowBadge(*item));
    // Setting the platform badge value, even to none, clears both the red point and the custom
    // badge. A real value such as "3" is still kept as the item's badgeValue.
    item->setBadgeValue(std::nullopt);
    EXPECT_FALSE(tb_isShowTabBadgePoint(*button));
    EXPECT_FALSE(tb_isShowBadge(*item));
    tb_showTabBadgePoint(*button);
    item->setBadgeValue(std::string("3"));
    EXPECT_FALSE(tb_isShowTabBadgePoint(*button));
    EXPECT_EQ(item->badgeValue(), "3");
}

TEST_F(TabBarTest, ARedPointOnAControlWithoutTabImageIsRefusedAndLoggedEachTime) {
    // Like the centre button: a control whose subviews hold no tab image view.
    auto control = std::make_shared<UIButton>(CGRectMake(0, 0, 60, 49));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        logged.clear();
        tb_showTabBadgePoint(*control);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("TBPlusChildViewController do not support set TabBarItem red point"),
                  std::string::npos);
        EXPECT_FALSE(tb_isShowTabBadgePoint(*control));
        EXPECT_FALSE(tb_tabBadgePointView(*control)->superview());
        EXPECT_TRUE(control->constraints().empty());
    }
    // The setter throws NSException for such a control, while removal is silent and logs nothing.
    EXPECT_THROW(tb_setShowTabBadgePoint(*control, true), NSException);
    logged.clear();
    tb_removeTabBadgePoint(*control);
    EXPECT_TRUE(logged.empty());
    EXPECT_FALSE(tb_isShowTabBadgePoint(*control));
}

TEST_F(TabBarTest, AControllersBadgeOperationsReachItsTabsImage) {
    appTabs();
    show(tabs);
    auto button = tabs->tbTabBar()->tabBarButtonArray()[1];
    auto image = tb_tabImageView(button);
    ASSERT_TRUE(image);
    // The root and its navigation controller both reach the tab's image view.
    for (const UIViewControllerPtr& c : {roots[1], UIViewControllerPtr(navigations[1])}) {
        SCOPED_TRACE(c == roots[1] ? "root" : "navigation");
        tb_setBadgeMaximumBadgeNumber(c, 9);
        tb_showBadgeValue(c, std::string("12"));
        ASSERT_TRUE(tb_badge(*image));
        EXPECT_EQ(tb_badge(*image)->text(), "9+");
        EXPECT_EQ(tb_badge(c), tb_badge(*image));
        EXPECT_TRUE(tb_isShowBadge(c));
        tb_clearBadge(c);
        EXPECT_TRUE(tb_isPauseBadge(c));
        tb_resumeBadge(c);
        EXPECT_TRUE(tb_isShowBadge(c));
        // A plain show after a text badge switches the same label to the red-dot style.
        tb_showBadge(c);
        EXPECT_EQ(tb_badge(*image)->tag(), TBBadgeStyleRedDot);
        // The maximum is reset to 99 at the end of each pass, so the second pass starts from the
        // default.
        tb_setBadgeMaximumBadgeNumber(c, 99);
    }

    // Each attribute set on the controller lands on the image view and reads back through
    // the controller and the item alike.
    const UIViewControllerPtr& c = roots[1];
    const auto& item = *navigations[1]->tabBarItem();
    auto font = UIFont::boldSystemFontOfSize(12);
    auto colour = UIColor::blueColor();
    // Attributes set through the root controller are read back through the image view, the
    // controller and the tab item.
    tb_setBadgeFont(c, font);
    tb_setBadgeBackgroundColor(c, colour);
    tb_setBadgeTextColor(c, colour);
    tb_setBadgeFrame(c, CGRectMake(1, 2, 30, 16));
    tb_setBadgeCenterOffset(c, CGPointMake(3, -4));
    tb_setBadgeAnimationType(c, TBBadgeAnimationTypeBreathe);
    tb_setBadgeMaximumBadgeNumber(c, 50);
    tb_setBadgeRadius(c, 5);
    tb_setBadgeMargin(c, 6);
    tb_setBadgeCornerRadius(c, 7);
    EXPECT_EQ(tb_badgeFont(*image), font);
    EXPECT_EQ(tb_badgeFont(c), font);
    EXPECT_EQ(tb_badgeBackgroundColor(*image), colour);
    EXPECT_EQ(tb_badgeTextColor(item), colour);
    EXPECT_TRUE(CGRectEqualToRect(tb_badgeFrame(*image), CGRectMake(1, 2, 30, 16)));
    EXPECT_TRUE(CGRectEqualToRect(tb_badgeFrame(c), CGRectMake(1, 2, 30, 16)));
    EXPECT_TRUE(CGPointEqualToPoint(tb_badgeCenterOffset(item), CGPointMake(3, -4)));
    EXPECT_EQ(tb_badgeAnimationType(*image), TBBadgeAnimationTypeBreathe);
    EXPECT_EQ(tb_badgeAnimationType(c), TBBadgeAnimationTypeBreathe);
    EXPECT_EQ(tb_badgeMaximumBadgeNumber(item), 50);
    EXPECT_EQ(tb_badgeRadius(*image), 5.0f);
    EXPECT_EQ(tb_badgeMargin(c), 6.0);
    EXPECT_EQ(tb_badgeCornerRadius(item), 7.0);
    auto label = std::make_shared<UILabel>();
    tb_setBadge(c, label);
    EXPECT_EQ(tb_badge(*image), label);

    // A controller outside the tabs has no item to carry a badge.
    auto loose = std::make_shared<UIViewController>();
    tb_showBadgeValue(loose, std::string("3"));
    tb_setBadgeMargin(loose, 4);
    EXPECT_FALSE(tb_isShowBadge(loose));
    EXPECT_FALSE(tb_isPauseBadge(loose));
    EXPECT_FALSE(tb_badge(loose));
    // For a controller outside the tabs, the getters return zero values of their types, so the
    // maximum reads 0 here although a plain view's default is 99.
    EXPECT_EQ(tb_badgeMaximumBadgeNumber(loose), 0);

    // A bar button item's badge lives on its view; an item without one keeps nothing.
    auto custom = host();
    // A bar button item with a custom view forwards its badge to that view. An item without one
    // stores nothing and reads margin 0.
    auto barItem = UIBarButtonItem::withCustomView(custom);
    tb_setBadgeMargin(*barItem, 10);
    tb_setBadgeCenterOffset(*barItem, CGPointMake(1, 1));
    tb_showBadgeValue(*barItem, std::string("hi"));
    EXPECT_EQ(tb_badgeMargin(*custom), 10.0f);
    EXPECT_EQ(tb_badgeMargin(*barItem), 10.0);
    EXPECT_TRUE(CGPointEqualToPoint(tb_badgeCenterOffset(*barItem), CGPointMake(1, 1)));
    EXPECT_EQ(tb_badge(*barItem), tb_badge(*custom));
    auto empty = std::make_shared<UIBarButtonItem>();
    tb_setBadgeMargin(*empty, 10);
    EXPECT_EQ(tb_badgeMargin(*empty), 0.0);
    EXPECT_FALSE(tb_badge(*empty));
}

TEST_F(TabBarTest, ReplacingTheImageViewByAnEmptyViewSizesItToTheImage) {
    appTabs();
    show(tabs);
    auto button = tabs->tbTabBar()->tabBarButtonArray()[0];
    auto replacement = std::make_shared<UIView>();
    std::vector<std::string> calls;
    auto record = [&](bool replaced, UIControl&, UIViewPtr v) {
        calls.push_back(std::string(replaced ? "yes" : "no") + (v ? " view" : " none"));
    };
    // A replacement with no size is given the image's width, 30. The image is hidden while the
    // replacement is shown. Hiding removes the replacement, restores the image and reports "no
    // none".
    tb_replaceTabImageViewWithNewView(*button, replacement, UIOffset{}, true, record);
    EXPECT_DOUBLE_EQ(replacement->frame().size.width, 30);
    EXPECT_TRUE(tb_tabImageView(button)->isHidden());
    EXPECT_EQ(replacement->superview(), button);
    tb_replaceTabImageViewWithNewView(*button, replacement, UIOffset{}, false, record);
    EXPECT_FALSE(replacement->superview());
    EXPECT_FALSE(tb_tabImageView(button)->isHidden());
    EXPECT_EQ(calls, (std::vector<std::string>{"yes view", "no none"}));
}

// Replacing the whole button hides its image and title; the new view keeps its
// size, centred on the image's x and the button's y plus the offset.
TEST_F(TabBarTest, ReplacingTheWholeButtonHidesItsTitleAndCentresOnImageAndButton) {
    appTabs();
    show(tabs);
    auto button = tabs->tbTabBar()->tabBarButtonArray()[0];
    auto replacement = std::make_shared<UIView>(CGRectMake(0, 0, 20, 16));
    std::vector<std::string> calls;
    auto record = [&](bool replaced, UIControl& control, UIViewPtr v) {
        EXPECT_EQ(&control, button.get());
        calls.push_back(std::string(replaced ? "yes" : "no") + (v == replacement ? " view" : v ? " other" : " none"));
    };
    // The replacement centres at the image's midX + 3 and at half the button's height + 4, and
    // keeps its 20x16 size.
    tb_replaceTabButtonWithNewView(*button, replacement, UIOffset{3, 4}, true, record);
    window->layoutIfNeeded();
    auto image = tb_tabImageView(button);
    EXPECT_TRUE(image->isHidden());
    EXPECT_TRUE(tb_tabLabel(button)->isHidden());
    EXPECT_EQ(replacement->superview(), button);
    const CGRect imageFrame = image->convertRectToView(image->bounds(), button.get());
    EXPECT_DOUBLE_EQ(replacement->center().x, CGRectGetMidX(imageFrame) + 3);
    EXPECT_DOUBLE_EQ(replacement->center().y, button->bounds().size.height / 2 + 4);
    EXPECT_DOUBLE_EQ(replacement->frame().size.width, 20);
    EXPECT_DOUBLE_EQ(replacement->frame().size.height, 16);
    // Showing it again reports it in place; hiding it gives the title and image back.
    tb_replaceTabButtonWithNewView(*button, replacement, UIOffset{}, true, record);
    tb_replaceTabButtonWithNewView(*button, replacement, UIOffset{}, false, record);
    EXPECT_FALSE(replacement->superview());
    EXPECT_FALSE(image->isHidden());
    EXPECT_FALSE(tb_tabLabel(button)->isHidden());
    EXPECT_EQ(calls, (std::vector<std::string>{"yes view", "yes view", "no none"}));
}

// A tab item's badge sits on the tab image while it is visible, else on a
// visible animation view; an animation view never clips the badge.
class MOTAnimationView : public UIView {
    NS_CLASS(MOTAnimationView, UIView)
public:
    using UIView::UIView;
};

TEST_F(TabBarTest, ATabsBadgeMovesToAVisibleAnimationViewWhenItsImageIsHidden) {
    appTabs();
    show(tabs);
    auto button = tabs->tbTabBar()->tabBarButtonArray()[1];
    auto image = tb_tabImageView(button);
    // Once added as a button subview, it is what tb_motionAnimationView finds, as the assertion
    // checks.
    auto motion = std::make_shared<MOTAnimationView>(CGRectMake(0, 0, 20, 20));
    button->addSubview(motion);
    ASSERT_EQ(tb_motionAnimationView(*button), motion);
    const auto& item = navigations[1]->tabBarItem();
    const struct {
        const char* name;
        bool imageHidden, motionHidden;
        UIViewPtr host;
    } cases[] = {
        {"both visible", false, false, image},
        {"image hidden", true, false, motion},
        {"both hidden", true, true, image},
    };
    // The host is the image when it is visible, the motion view when only that is visible, and the
    // image again when both are hidden. clipsToBounds is set true before each lookup to show that
    // the lookup turns it off.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        image->setHidden(c.imageHidden);
        motion->setHidden(c.motionHidden);
        motion->setClipsToBounds(true);
        EXPECT_EQ(tb_getActualBadgeSuperView(*item), c.host);
        EXPECT_FALSE(motion->clipsToBounds());
    }
    // With the image hidden, the badge goes onto the motion view and the image gets none.
    image->setHidden(true);
    motion->setHidden(false);
    tb_showBadgeValue(*item, std::string("3"));
    ASSERT_TRUE(tb_badge(*motion));
    EXPECT_EQ(tb_badge(*motion)->superview(), motion);
    EXPECT_TRUE(tb_isShowBadge(*item));
    EXPECT_FALSE(tb_badge(*image));
}

// A class that only inherits a method gets its own copy; the superclass keeps its own.
class BadgeHolder : public NSObject {
    NS_CLASS(BadgeHolder, NSObject)
};
class BadgeHolderChild : public BadgeHolder {
    NS_CLASS(BadgeHolderChild, BadgeHolder)
};

TEST_F(TabBarTest, SwizzlingAnInheritedMethodAddsItToTheSubclass) {
    auto answer = [](std::string text) {
        return makeInstanceImp<std::string()>([text](NSObject&) { return text; });
    };
    // Only the base class defines value, and only the child defines tb_value. After the swizzle
    // the child answers "hook" for value and "base" for tb_value, while the base still answers
    // "base".
    BadgeHolder::classObject().addMethod("value", answer("base"));
    BadgeHolderChild::classObject().addMethod("tb_value", answer("hook"));
    EXPECT_TRUE(TBSwizzleInstanceMethod(BadgeHolderChild::classObject(), "value", "tb_value"));
    auto base = std::make_shared<BadgeHolder>();
    auto child = std::make_shared<BadgeHolderChild>();
    EXPECT_EQ(invokeMethod<std::string()>(*base, "value"), "base");
    EXPECT_EQ(invokeMethod<std::string()>(*child, "value"), "hook");
    EXPECT_EQ(invokeMethod<std::string()>(*child, "tb_value"), "base");
}

}  // namespace

#include <platform_foundation/NSDataFile.h>
#include <platform_uikit/UIScreenText.h>

namespace {

// The app's three tabs with a "99+" badge, a red point, the selected title
// bracketed, and no hairline row once it is hidden.
TEST_F(TabBarTest, GoldenScreenOfTheAppsTabsWithBadges) {
    appTabs();
    show(tabs);
    tabs->setSelectedIndex(1);
    tb_showBadgeValue(*navigations[0]->tabBarItem(), std::string("100"));
    tb_showTabBadgePoint(*tabs->tbTabBar()->tabBarButtonArray()[2]);
    // Rows of dashes: the navigation bar's hairline, and the tab bar's until it is hidden.
    auto ruledRows = [](const std::string& text) {
        int rows = 0;
        // Counts rows holding a run of five dashes. The search resumes after the next newline, so
        // each row counts once however many runs it has.
        for (std::size_t at = text.find("-----"); at != std::string::npos; at = text.find("-----", text.find('\n', at)))
            ++rows;
        return rows;
    };
    // Two ruled rows before hiding (the navigation bar's hairline and the tab bar's), and one
    // after.
    EXPECT_EQ(ruledRows(textSnapshot()), 2);
    tabs->hideTabBarShadowImageView();
    const std::string text = textSnapshot();
    EXPECT_EQ(ruledRows(text), 1);
    // The bullet is the red point, "99+" comes from "100", and the selected tab's title appears in
    // brackets.
    EXPECT_NE(text.find("•"), std::string::npos);
    EXPECT_NE(text.find("99+"), std::string::npos);
    EXPECT_NE(text.find("[History]"), std::string::npos);
    const std::string golden = std::string(TEST_SOURCE_DIR) + "/golden/app-tabs-with-badges.txt";
    // With UPDATE_GOLDEN set, the snapshot is written first so the comparison passes. A missing
    // golden file compares against "(no golden)" and fails.
    if (getenv("UPDATE_GOLDEN")) (void)NSDataFile::writeStringToFile(text, golden, true);
    EXPECT_EQ(text, NSDataFile::stringWithContentsOfFile(golden).value_or("(no golden)"));
}

}  // namespace
