// The tab bar controller on the app's road (plain initialiser, three
// navigation children, window root) and its edges: the count check, titles
// by system version, insets, animation sizes, bar height, context, layout
// closure, selection, orientations, the width announcement and the owner
// lookup.

#include "TabBarTestSupport.h"

#include <ui_tab_bar_and_layout/TBControlExtension.h>
#include <ui_tab_bar_and_layout/TBControllerLookup.h>
#include <ui_tab_bar_and_layout/TBTabSubviews.h>
#include <ui_tab_bar_and_layout/TBViewControllerExtension.h>

#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/NSException.h>
#include <platform_uikit/NSAttributedString.h>
#include <platform_uikit/UITabBarButton.h>
#include <platform_uikit/_UIBarBackground.h>

using namespace tab_test;

namespace {

TEST_F(TabBarTest, TheAppsThreeTabsFillTheRegistryAndTheirItems) {
    appTabs();
    EXPECT_EQ(TBRegistry().tabItemCount, 3u);
    // Three tabs at 125 points each span 375 points, so the buttons checked below start at x = 0,
    // 125 and 250.
    EXPECT_DOUBLE_EQ(TBRegistry().tabItemWidth, 125);
    ASSERT_EQ(tabs->viewControllers().size(), 3u);
    const char* titles[] = {"Devices", "History", "Settings"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The items live on the navigation wrappers, not on the roots; the roots still find the
        // controller through the lookup.
        const auto& item = navigations[i]->tabBarItem();
        EXPECT_EQ(item->title(), titles[i]);
        ASSERT_TRUE(item->image());
        // Both images use always-original rendering, so the bar's tint colour does not repaint
        // them.
        EXPECT_EQ(item->image()->renderingMode(), UIImageRenderingModeAlwaysOriginal);
        EXPECT_EQ(item->selectedImage()->renderingMode(), UIImageRenderingModeAlwaysOriginal);
        EXPECT_EQ(tb_tabBarController(*roots[i]), tabs);
    }
    // The first tab's image is 30 points wide; the animation-size test below expects this same
    // width when a motion size falls back to the image.
    EXPECT_DOUBLE_EQ(navigations[0]->tabBarItem()->image()->size().width, 30);
    // appTabs gives no motion URLs, and the motion view is only added once the controller is
    // shown.
    EXPECT_TRUE(tabs->motionURLs().empty());
    EXPECT_FALSE(tabs->isMotionViewAdded());

    // Showing the controller loads its view; from then on tbTabBar yields the component's bar with
    // one button per child.
    show(tabs);
    EXPECT_TRUE(tabs->isMotionViewAdded());
    auto bar = tabs->tbTabBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(tb_tabBarController(*bar), tabs);
    ASSERT_EQ(bar->tabBarButtonArray().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each button's child index equals its position, so a tap on button i selects child i.
        EXPECT_EQ(tb_tabBarChildViewControllerIndex(*bar->tabBarButtonArray()[i]), static_cast<int64_t>(i));
        EXPECT_DOUBLE_EQ(bar->tabBarButtonArray()[i]->frame().origin.x, 125.0 * static_cast<double>(i));
    }
    // The window's delegate finds the controller, also for an object it never told.
    EXPECT_EQ(TBTabBarController::rootViewController(), tabs);
    // This controller is never attached to tabs, yet the lookup still answers tabs through the
    // window's root.
    auto stranger = std::make_shared<UIViewController>();
    EXPECT_EQ(tb_tabBarController(*stranger), tabs);
}

// Height per screen and system: an 812-point-tall @3 screen on 15.0 gets 83, while a 667-point @2
// screen or 10.3 gets the platform's 49. A height the app sets after loading wins, for example 60.
TEST_F(TabBarTest, TheBarIs83PointsHighAtTheBottomOfATallPhoneAndThePlatformsElsewhere) {
    struct Case {
        const char* screen;
        const char* os;
        double height;
        // Zero means the case sets no height of its own.
        double chosen = 0;  // the app's own tabBarHeight, set after the view loaded
    };
    for (const Case& c : {Case{"375x812@3", "15.0", 83}, Case{"375x667@2", "15.0", 49}, Case{"375x812@3", "10.3", 49},
                          Case{"375x667@2", "15.0", 60, 60}}) {
        SCOPED_TRACE(std::string(c.screen) + " " + c.os);
        UIScreen::setMainScreenSpecForTesting(c.screen);
        NSProcessInfo::setOperatingSystemVersionForTesting(NSProcessInfo::parseOperatingSystemVersion(c.os));
        // Rebuilding per case makes the screen and version set just above apply to a new
        // controller and bar.
        freshAppTabs();
        if (c.chosen > 0) {
            // view() forces the load first, so the height set next is not overwritten by loading.
            tabs->view();
            tabs->setTabBarHeight(c.chosen);
        }
        show(tabs);
        const CGRect bar = tabs->tabBar()->frame();
        const CGRect view = tabs->view()->bounds();
        EXPECT_DOUBLE_EQ(bar.size.height, c.height);
        // The bar ends at the view's bottom edge; for example, an 812-point view with an 83-point
        // bar puts the bar at y = 729.
        EXPECT_DOUBLE_EQ(bar.origin.y + bar.size.height, view.size.height);
        EXPECT_DOUBLE_EQ(tabs->tabBar()->sizeThatFits(CGSizeMake(375, 0)).height, c.height) << "the bar's own answer";
        // Hiding the window ends the case, so the next one is shown in a fresh state.
        window->setHidden(true);
    }
}

// Two attribute entries against three children must raise, and the raise comes only after the old
// children were removed.
TEST_F(TabBarTest, AnAttributeCountOtherThanTheChildrensRaisesAfterTheOldChildrenLeft) {
    appTabs();
    tabs->setTabBarItemsAttributes(Value::Array{Value(attributes("A", "home", "home")), Value(attributes("B", "list", "list"))});
    std::vector<UIViewControllerPtr> three = {std::make_shared<UIViewController>(), std::make_shared<UIViewController>(),
                                              std::make_shared<UIViewController>()};
    try {
        // Reaching the next line would mean no exception was thrown.
        tabs->setViewControllers(three);
        FAIL() << "no exception";
    } catch (const NSException& e) {
        // The name is the class name; the reason is compared whole, both its English and its
        // Chinese part.
        EXPECT_EQ(e.name(), "TBTabBarController");
        EXPECT_EQ(e.reason(),
                  "The count of TBTabBarControllers is not equal to the count of tabBarItemsAttributes.【Chinese】"
                  "设置_tabBarItemsAttributes属性时，请确保元素个数与控制器的个数相同，并在方法`-setViewControllers:`之前设置");
    }
    // The three old navigations are neither kept nor restored, and none of them still has a
    // parent.
    EXPECT_TRUE(tabs->viewControllers().empty());
    for (const auto& n : navigations) EXPECT_FALSE(n->parentViewController());
    // No attributes at all raises too.
    auto bare = std::make_shared<TBTabBarController>();
    // A controller that was never given attributes raises for three children as well.
    EXPECT_THROW(bare->setViewControllers(three), NSException);
}

// The Value-taking overload clears the children instead of raising when the value is not an array
// of controllers.
TEST_F(TabBarTest, ANonArrayClearsTheTabsWithoutError) {
    appTabs();
    tabs->setViewControllers(Value("not an array"));
    EXPECT_TRUE(tabs->viewControllers().empty());
    // An array whose element is a number holds no controller, so nothing is kept.
    tabs->setViewControllers(Value::Array{Value(42)});
    EXPECT_TRUE(tabs->viewControllers().empty());
}

TEST_F(TabBarTest, AnEmptyListBuildsNoTabsAndAZeroWidth) {
    // An empty list with no attributes does not raise, since zero children match zero attributes.
    // The registry then records zero tabs and a zero width.
    auto controller = TBTabBarController::tabBarControllerWithViewControllers(Value(Value::Array{}), {});
    EXPECT_TRUE(controller->viewControllers().empty());
    EXPECT_EQ(TBRegistry().tabItemCount, 0u);
    EXPECT_DOUBLE_EQ(TBRegistry().tabItemWidth, 0);
    // Without an explicit context the class name is used.
    EXPECT_EQ(controller->context(), "TBTabBarController");
}

// A null title becomes an empty string from 13.0 on, and stays absent (nullopt) on 12.4.
TEST_F(TabBarTest, AMissingTitleIsEmptyFrom13AndNoneBefore) {
    for (auto [os, expected] : {std::pair{"13.0", std::optional<std::string>("")},
                                std::pair{"12.4", std::optional<std::string>()}}) {
        SCOPED_TRACE(os);
        NSProcessInfo::setOperatingSystemVersionForTesting(NSProcessInfo::parseOperatingSystemVersion(os));
        auto child = std::make_shared<UIViewController>();
        auto controller = TBTabBarController::tabBarControllerWithViewControllers(
            Value(Value::Array{Value(child)}), Value::Array{Value(attributes(nullptr, "home", "home"))});
        EXPECT_EQ(child->tabBarItem()->title(), expected);
    }
}

// The image entry decides the item image: a missing key gives the controller's placeholder, a
// number or a view gives no image, and an image is used as is.
TEST_F(TabBarTest, ImagesFromNamesImagesOrNothing) {
    auto image = tb_test_image();
    struct Case {
        const char* name;
        Value info;
        bool placeholder;
        bool none;
    };
    // One controller is reused, and each pass replaces both its attributes and its single child.
    auto controller = std::make_shared<TBTabBarController>();
    for (const Case& c : {Case{"missing key", Value(), true, false}, Case{"a number", Value(7), false, true},
                          Case{"a view", Value(std::make_shared<UIView>()), false, true},
                          Case{"an image", Value(image), false, false}}) {
        SCOPED_TRACE(c.name);
        auto child = std::make_shared<UIViewController>();
        Value::Dictionary d = attributes("T", nullptr, nullptr);
        // The key is only written when the case has a value, so the first case really lacks it.
        if (!c.info.isNull()) d[Value(TBTabBarItemImage)] = c.info;
        controller->setTabBarItemsAttributes(Value::Array{Value(d)});
        controller->setViewControllers(std::vector<UIViewControllerPtr>{child});
        const auto& shown = child->tabBarItem()->image();
        if (c.placeholder) EXPECT_EQ(shown, controller->tabItemPlaceholderImage());
        else if (c.none) EXPECT_FALSE(shown);
        else EXPECT_EQ(shown, image);
    }
}

// Inset precedence: non-zero item insets win, otherwise non-zero controller insets apply, and
// all-zero on both sides leaves the item's existing insets.
TEST_F(TabBarTest, ItemInsetsWinOverControllerInsetsAndZeroLeavesThePlatformValue) {
    const UIEdgeInsets own{1, 2, 3, 4}, wide{5, 0, -5, 0};
    struct Case {
        const char* name;
        UIEdgeInsets item, controller, expected;
    };
    for (const Case& c : {Case{"item", own, wide, own}, Case{"controller", {}, wide, wide},
                          Case{"neither", {}, {}, UIEdgeInsets{9, 9, 9, 9}}}) {
        SCOPED_TRACE(c.name);
        auto child = std::make_shared<UIViewController>();
        // The preset 9s are what the "neither" case must leave untouched.
        child->tabBarItem()->setImageInsets({9, 9, 9, 9});
        Value::Dictionary d = attributes("T", "home", "home");
        // In the last two cases this key is present but holds all-zero insets, which counts as
        // unset.
        d[Value(TBTabBarItemImageInsets)] = Value(c.item);
        auto controller = TBTabBarController::tabBarControllerWithViewControllers(
            Value(Value::Array{Value(child)}), Value::Array{Value(d)}, c.controller, UIOffset{});
        const UIEdgeInsets got = child->tabBarItem()->imageInsets();
        // UIEdgeInsets is compared field by field.
        EXPECT_EQ(got.top, c.expected.top);
        EXPECT_EQ(got.left, c.expected.left);
        EXPECT_EQ(got.bottom, c.expected.bottom);
        EXPECT_EQ(got.right, c.expected.right);
    }
}

// Motion sizes: an explicit size is kept (40×44), one without a size takes its image's size (30
// wide), and one whose image is not an image (7) falls back to 22.
TEST_F(TabBarTest, AnAnimationURLKeepsItsSizeTheImagesOr22) {
    auto url = Value("file:///motion.json");
    Value::Dictionary sized = attributes("A", "home", "home"), fromImage = sized, bare = attributes("C", nullptr, nullptr);
    sized[Value(TBTabBarMotionURL)] = url;
    sized[Value(TBTabBarMotionSize)] = Value(CGSizeMake(40, 44));
    fromImage[Value(TBTabBarMotionURL)] = url;
    bare[Value(TBTabBarMotionURL)] = url;
    bare[Value(TBTabBarItemImage)] = Value(7);
    auto controller = TBTabBarController::tabBarControllerWithViewControllers(
        Value(Value::Array{Value(std::make_shared<UIViewController>()), Value(std::make_shared<UIViewController>()),
                           Value(std::make_shared<UIViewController>())}),
        Value::Array{Value(sized), Value(fromImage), Value(bare)});
    // There is one size per tab, in the children's order.
    ASSERT_EQ(controller->motionSizes().size(), 3u);
    EXPECT_DOUBLE_EQ(controller->motionSizes()[0].width, 40);
    EXPECT_DOUBLE_EQ(controller->motionSizes()[1].width, 30);
    EXPECT_DOUBLE_EQ(controller->motionSizes()[2].height, 22);
    // Giving any tab a motion URL turns motion on for the controller.
    EXPECT_TRUE(controller->isMotionEnabled());
}

TEST_F(TabBarTest, AnEmptyContextStoresTheClassName) {
    auto controller = std::make_shared<TBTabBarController>();
    // An empty string stores the class name; a non-empty context is stored unchanged.
    controller->setContext(std::string());
    EXPECT_EQ(controller->context(), "TBTabBarController");
    controller->setContext(std::string("shop"));
    EXPECT_EQ(controller->context(), "shop");
}

// The every-pass closure runs at least twice, from the show and the forced relayout. The once-only
// closure runs exactly once across two layouts.
TEST_F(TabBarTest, TheLayoutClosureRunsOnceOrOnEveryPass) {
    appTabs();
    int every = 0, once = 0;
    tabs->setViewDidLayoutSubviewsBlock([&](TBTabBarController&) { ++every; });
    show(tabs);
    tabs->view()->setNeedsLayout();
    tabs->view()->layoutIfNeeded();
    // Only a lower bound is checked, since show may lay out more than once.
    EXPECT_GE(every, 2);

    auto other = std::make_shared<TBTabBarController>();
    // Even with false as the first argument, the controller still reports a once-only closure, as
    // the next check asserts.
    other->setViewDidLayoutSubViewsBlockInvokeOnce(false, [&](TBTabBarController&) { ++once; });
    EXPECT_TRUE(other->shouldInvokeOnceViewDidLayoutSubViewsBlock());
    other->setTabBarItemsAttributes(Value::Array{Value(attributes("A", "home", "home"))});
    other->setViewControllers(std::vector<UIViewControllerPtr>{std::make_shared<UIViewController>()});
    // Making it the window's root triggers its first layout pass, which spends the single run.
    window->setRootViewController(other);
    window->layoutIfNeeded();
    other->view()->setNeedsLayout();
    other->view()->layoutIfNeeded();
    EXPECT_EQ(once, 1);

    // The once-only pass is spent also without a closure: one assigned after it never runs.
    int late = 0;
    auto spent = std::make_shared<TBTabBarController>();
    // The flag is set with a null closure, so the first layout consumes the once-only pass with
    // nothing to call.
    spent->setViewDidLayoutSubViewsBlockInvokeOnce(true, nullptr);
    spent->setTabBarItemsAttributes(Value::Array{Value(attributes("A", "home", "home"))});
    spent->setViewControllers(std::vector<UIViewControllerPtr>{std::make_shared<UIViewController>()});
    window->setRootViewController(spent);
    window->layoutIfNeeded();
    spent->setViewDidLayoutSubviewsBlock([&](TBTabBarController&) { ++late; });
    spent->view()->setNeedsLayout();
    spent->view()->layoutIfNeeded();
    EXPECT_EQ(late, 0);
}

// Claims to handle control selection and records every control it is told of, in order.
struct ControlDelegate : TBTabBarControllerDelegate {
    std::vector<std::shared_ptr<UIControl>> told;
    bool respondsToDidSelectControl() const override { return true; }
    void tabBarControllerDidSelectControl(TBTabBarController&, const std::shared_ptr<UIControl>& c) override {
        told.push_back(c);
    }
};

TEST_F(TabBarTest, SelectingAnIndexSelectsItsControlAndTellsTheDelegate) {
    appTabs();
    auto recorder = std::make_shared<ControlDelegate>();
    tabs->setDelegate(recorder);
    show(tabs);
    // Selecting index 2 selects button 2 only and tells the delegate exactly once, with that
    // button.
    tabs->setSelectedIndex(2);
    EXPECT_EQ(tabs->selectedIndex(), 2);
    auto buttons = tabs->tbTabBar()->tabBarButtonArray();
    ASSERT_EQ(recorder->told.size(), 1u);
    EXPECT_EQ(recorder->told[0], buttons[2]);
    EXPECT_TRUE(buttons[2]->isSelected());
    EXPECT_FALSE(buttons[0]->isSelected());
    // The control extension's selected flag agrees with the button's own state.
    EXPECT_TRUE(tb_isSelected(*buttons[2]));

    // A control that must not be selected is ignored, and the delegate is not told.
    tb_setShouldNotSelect(*buttons[1], true);
    // The control is passed straight to the controller, bypassing any tap.
    tabs->didSelectControl(buttons[1]);
    EXPECT_FALSE(buttons[1]->isSelected());
    EXPECT_EQ(recorder->told.size(), 1u);

    // Without a control every tab is deselected, and the delegate hears of the selected child's tab.
    tabs->didSelectControl(nullptr);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(buttons[i]->isSelected());
    }
    ASSERT_EQ(recorder->told.size(), 2u);
    EXPECT_EQ(recorder->told[1], buttons[2]);

    // An index beyond the tabs selects nothing and logs the query.
    tabs->setSelectedIndex(7);
    EXPECT_EQ(tabs->selectedIndex(), 2);
    // logged collects messages captured by the fixture.
    ASSERT_FALSE(logged.empty());
    // The first entry names the visible-control lookup and the out-of-range index against bounds 0
    // to 2.
    EXPECT_NE(logged.front().find("tb_visibleControlWithIndex:]（在第156行），描述：*** -[NSArray objectAtIndex:]: "
                                  "index 7 beyond bounds [0 .. 2]"),
              std::string::npos)
        << logged.front();
    // The tab lookup then finds no plain tab there either, logs that too and answers none.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[1].find("tb_tabBarButtonWithTabIndex:]（在第145行），描述：*** -[NSArray objectAtIndex:]: "
                             "index 7 beyond bounds [0 .. 2]"),
              std::string::npos)
        << logged[1];
    // Neither the failed selection nor the failed lookup reaches the delegate.
    EXPECT_EQ(recorder->told.size(), 2u);
}

// A child selecting through its tabBarController() (the platform's type) and key-value coding of
// "selectedIndex" reach the component's selection: its control is selected and the delegate told.
TEST_F(TabBarTest, SelectionThroughThePlatformsTypeOrKeyValueCodingIsTheComponents) {
    appTabs();
    auto recorder = std::make_shared<ControlDelegate>();
    tabs->setDelegate(recorder);
    show(tabs);
    auto buttons = tabs->tbTabBar()->tabBarButtonArray();
    // The platform-type accessor returns the same object as tabs, so calls through it reach the
    // component.
    std::shared_ptr<UITabBarController> platform = roots[0]->tabBarController();
    ASSERT_EQ(platform, tabs);
    // Selection through the base type still tells the delegate and selects button 1.
    platform->setSelectedIndex(1);
    ASSERT_EQ(recorder->told.size(), 1u);
    EXPECT_EQ(recorder->told[0], buttons[1]);
    EXPECT_TRUE(buttons[1]->isSelected());

    // Key-value coding with an int64 of 2 takes the same selection path as setSelectedIndex.
    tabs->setValue(Value(int64_t{2}), "selectedIndex");
    EXPECT_EQ(tabs->selectedIndex(), 2);
    ASSERT_EQ(recorder->told.size(), 2u);
    EXPECT_EQ(recorder->told[1], buttons[2]);
    EXPECT_TRUE(buttons[2]->isSelected());
    // Selecting 2 deselects the previously selected button 1.
    EXPECT_FALSE(buttons[1]->isSelected());
}

// Children set through the platform's type go through the component: they get its tabs again,
// and a list the attributes do not fit raises as the component's own entry does.
TEST_F(TabBarTest, ChildrenSetThroughThePlatformsTypeGoThroughTheComponent) {
    appTabs();
    show(tabs);
    const auto before = tabs->tbTabBar()->tabBarButtonArray().size();
    // Reassigning the same children through the base type must rebuild the same number of buttons.
    std::vector<UIViewControllerPtr> children = tabs->viewControllers();
    std::shared_ptr<UITabBarController> platform = tabs;
    platform->setViewControllers(children, false);
    EXPECT_EQ(tabs->viewControllers(), children);
    EXPECT_EQ(tabs->tbTabBar()->tabBarButtonArray().size(), before);
    // One child against three attribute entries raises, as the component's own setter does.
    EXPECT_THROW(platform->setViewControllers({children[0]}, false), NSException);
}

// A missing controller equals nothing, so a controller without children never
// takes its empty selection for the centre child's and selects the centre button.
TEST_F(TabBarTest, NoControllerEqualsAnotherMissingOne) {
    // A navigation wrapper and its root compare equal in both directions. A null controller equals
    // nothing, not even another null.
    auto root = std::make_shared<UIViewController>();
    auto wrapped = UINavigationController::withRootViewController(root);
    const UIViewControllerPtr none;
    const struct {
        const char* name;
        UIViewControllerPtr a, b;
        bool equal;
    } cases[] = {
        {"same", root, root, true},
        {"wrapped and its root", wrapped, root, true},
        {"root and its wrapper", root, wrapped, true},
        {"other", root, std::make_shared<UIViewController>(), false},
        {"none and a controller", none, root, false},
        {"a controller and none", root, none, false},
        {"none and none", none, none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TBTabBarController::isEqualViewController(c.a, c.b), c.equal);
    }

    // A plain centre button (no centre child) and a controller with no children.
    auto plus = std::make_shared<UIButton>();
    TBRegistry().plusButton = plus;
    auto empty = std::make_shared<TBTabBarController>();
    // With no children, selecting index 0 must not select the centre button.
    empty->setSelectedIndex(0);
    EXPECT_FALSE(plus->isSelected());
    // The button is selected by hand, so the next call has to clear it.
    plus->setSelected(true);
    // A null child does not match the missing centre child, so the centre button ends up
    // deselected.
    empty->updateSelectionStatusIfNeededForTabBarController(nullptr);
    EXPECT_FALSE(plus->isSelected());
}

// The orientations are the selected tab's, read from the top of its navigation stack.
TEST_F(TabBarTest, OrientationsFollowTheTopOfTheSelectedTabsStack) {
    // This child allows landscape only, so its effect is visible whenever it decides the
    // orientations.
    struct LandscapeOnly : UIViewController {
        UIInterfaceOrientationMask supportedInterfaceOrientations() const override {
            return UIInterfaceOrientationMaskLandscape;
        }
    };
    appTabs();
    show(tabs);
    // The root's own mask is checked to differ from landscape, so the later comparisons can tell
    // the two apart.
    const auto platform = roots[0]->supportedInterfaceOrientations();
    ASSERT_NE(platform, UIInterfaceOrientationMaskLandscape);
    EXPECT_EQ(tabs->supportedInterfaceOrientations(), platform);
    // The push lands on tab 1 while tab 0 is selected, so the answer does not change.
    navigations[1]->pushViewController(std::make_shared<LandscapeOnly>(), false);
    EXPECT_EQ(tabs->supportedInterfaceOrientations(), platform);  // not the selected tab
    tabs->setSelectedIndex(1);
    // With tab 1 selected, the pushed landscape child on top of its stack decides.
    EXPECT_EQ(tabs->supportedInterfaceOrientations(), UIInterfaceOrientationMaskLandscape);
}

// A new tab width is announced once, with the bar as object; an equal one is not.
TEST_F(TabBarTest, AChangedTabWidthIsAnnouncedOnce) {
    // A bar on its own, outside any controller, posts the notification itself.
    auto bar = std::make_shared<TBTabBar>();
    std::vector<std::shared_ptr<NSObject>> senders;
    // The observer takes any sender and records the object of each notification.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        TBTabBarItemWidthDidChangeNotification, nullptr, nullptr,
        [&](const NSNotification& n) { senders.push_back(n.object().objectAs<NSObject>()); });
    // The widths 80, 80, 90 give two changes; the repeated 80 posts nothing. This also shows the
    // initial width is not 80.
    for (double width : {80.0, 80.0, 90.0}) bar->setTabBarItemWidth(width);
    // The closure captures senders by reference, so it is removed before senders goes out of
    // scope.
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    const std::shared_ptr<NSObject> sender = bar;
    EXPECT_EQ(senders, (std::vector<std::shared_ptr<NSObject>>{sender, sender}));
    EXPECT_DOUBLE_EQ(bar->tabBarItemWidth(), 90);
}

TEST_F(TabBarTest, ATapOnATabSelectsItsChild) {
    appTabs();
    show(tabs);
    auto button = tabs->tbTabBar()->tabBarButtonArray()[1];
    // A touch-up-inside on button 1 selects child 1 and marks that button selected.
    button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_TRUE(button->isSelected());

    // The controller is not its own delegate: a tab marked not to be selected
    // keeps the mark through a tap, and the delegate does not hear of it.
    auto recorder = std::make_shared<ControlDelegate>();
    tabs->setDelegate(recorder);
    // Button 2 is marked not to be selected before it is tapped.
    auto marked = tabs->tbTabBar()->tabBarButtonArray()[2];
    tb_setShouldNotSelect(*marked, true);
    marked->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // The tap still moves the selection to child 2, while the mark and the delegate stay
    // untouched.
    EXPECT_EQ(tabs->selectedIndex(), 2);
    EXPECT_TRUE(tb_shouldNotSelect(*marked));
    EXPECT_TRUE(recorder->told.empty());
}

TEST_F(TabBarTest, HidingTheHairline) {
    appTabs();
    show(tabs);
    // The extension finds the bar's hairline view; it is visible before hiding.
    auto hairline = tb_tabShadowImageView(tabs->tabBar());
    ASSERT_TRUE(hairline);
    EXPECT_FALSE(hairline->isHidden());
    // Hiding sets both the hidden flag and an alpha of 0.
    tabs->hideTabBarShadowImageView();
    EXPECT_TRUE(hairline->isHidden());
    EXPECT_EQ(hairline->alpha(), 0);
}

// Before 10 the system kept the hairline beside the buttons, a direct subview
// of the bar; from 10 it lives in the bar's background. Each version hides
// its own line and leaves the other alone.
TEST_F(TabBarTest, TheHairlineHiddenIsTheBarsOwnBeforeTenAndTheBackgroundsFromTen) {
    struct Case {
        NSOperatingSystemVersion os;
        bool backgroundLine;
    };
    for (Case c : {Case{{9, 3, 0}, false}, Case{{10, 3, 0}, true}}) {
        SCOPED_TRACE(c.os.majorVersion);
        NSProcessInfo::setOperatingSystemVersionForTesting(c.os);
        freshAppTabs();
        show(tabs);
        auto bar = tabs->tabBar();
        // A direct subview 0.5 points high sits just above the bar's top edge, shaped like a
        // hairline.
        auto direct = std::make_shared<UIView>(CGRectMake(0, -0.5, 375, 0.5));
        bar->addSubview(direct);
        // The background view and its shadow subview, found by type, give the from-10 line.
        auto background = tb_tabBackgroundView(bar);
        ASSERT_TRUE(background);
        UIViewPtr backgroundLine;
        for (const auto& sub : background->subviews())
            if (std::dynamic_pointer_cast<_UIBarBackgroundShadowView>(sub)) backgroundLine = sub;
        ASSERT_TRUE(backgroundLine);

        tabs->hideTabBarShadowImageView();
        // Each version picks which line must be hidden and which must stay visible at alpha 1.
        auto hidden = c.backgroundLine ? backgroundLine : direct;
        auto kept = c.backgroundLine ? direct : backgroundLine;
        EXPECT_TRUE(hidden->isHidden());
        EXPECT_EQ(hidden->alpha(), 0);
        EXPECT_FALSE(kept->isHidden());
        EXPECT_EQ(kept->alpha(), 1);
    }
}

// From 13 a bar without an unselected tint takes the colour an unselected
// tab's title shows (not the selected one's); before 13, or when the app set
// a tint, nothing is preset.
TEST_F(TabBarTest, FromThirteenTheUnselectedTintComesFromAnUnselectedTitle) {
    const auto orange = UIColor::systemOrangeColor(), green = UIColor::greenColor(), purple = UIColor::purpleColor();
    struct Case {
        const char* name;
        NSOperatingSystemVersion os;
        UIColorPtr set, expected;
    };
    const std::vector<Case> cases{{"12.4: left unset", {12, 4, 0}, nullptr, nullptr},
                                  {"13: the unselected title's colour", {13, 0, 0}, nullptr, orange},
                                  {"13: the app's own tint stays", {13, 0, 0}, purple, purple}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NSProcessInfo::setOperatingSystemVersionForTesting(c.os);
        freshAppTabs();
        for (const auto& n : navigations) {
            // Unselected titles are orange and selected ones green, so the resulting tint shows
            // which state was read.
            n->tabBarItem()->setTitleTextAttributes({{Value(NSForegroundColorAttributeName), Value(orange)}},
                                                    UIControlStateNormal);
            n->tabBarItem()->setTitleTextAttributes({{Value(NSForegroundColorAttributeName), Value(green)}},
                                                    UIControlStateSelected);
        }
        tabs->view();  // the component's bar replaces the platform's when the view loads
        // Selecting the last tab leaves tabs 0 and 1 unselected.
        tabs->setSelectedIndex(2);  // the selected tab comes after the unselected ones
        // The app's own tint is set before showing, and the last case expects it kept.
        if (c.set) tabs->tabBar()->setUnselectedItemTintColor(c.set);
        show(tabs);
        ASSERT_TRUE(tabs->tbTabBar());
        if (!c.set) {
            // Again with a tab selected (none is at the first pass).
            tabs->tabBar()->setUnselectedItemTintColor(nullptr);
            tabs->tabBar()->setNeedsLayout();
            tabs->tabBar()->layoutIfNeeded();
        }
        auto got = tabs->tabBar()->unselectedItemTintColor();
        if (!c.expected) {
            EXPECT_FALSE(got);
        } else {
            ASSERT_TRUE(got);
            // Colours are compared by their RGBA components.
            EXPECT_EQ(got->rgba(), c.expected->rgba());
        }
    }
}

// Tabs without a title get their images centred: the bar measures how far
// the image sits above the button's middle, and the controller moves every
// item's image by that and its title out of sight. A title keeps both as the
// platform has them.
TEST_F(TabBarTest, TitlelessTabsCentreTheirImages) {
    struct Case {
        const char* name;
        NSOperatingSystemVersion os;
        const char* title;
        bool centred;
    };
    // Without titles on 12.4 the images are centred, and titles keep the platform layout. On 13 a
    // missing title became an empty string (see the missing-title test), and this case expects no
    // centring.
    for (const Case& c : {Case{"12.4 without titles", {12, 4, 0}, nullptr, true},
                          Case{"12.4 with titles", {12, 4, 0}, "Devices", false},
                          Case{"13 with the empty title", {13, 0, 0}, nullptr, false}}) {
        SCOPED_TRACE(c.name);
        NSProcessInfo::setOperatingSystemVersionForTesting(c.os);
        // The setup is rebuilt by hand, with two tabs using the case's title, instead of calling
        // appTabs.
        if (window) window->setHidden(true);
        // Resetting the registry keeps the tab count and width of earlier cases from carrying
        // over.
        TBResetRegistryForTesting();
        roots.clear();
        navigations.clear();
        tabs = std::make_shared<TBTabBarController>();
        tabs->setTabBarItemsAttributes(Value::Array{Value(attributes(c.title, "home", "home_selected")),
                                                    Value(attributes(c.title, "list", "list_selected"))});
        for (int i = 0; i < 2; ++i) {
            roots.push_back(std::make_shared<UIViewController>());
            navigations.push_back(UINavigationController::withRootViewController(roots.back()));
        }
        tabs->setViewControllers(std::vector<UIViewControllerPtr>(navigations.begin(), navigations.end()));
        show(tabs);

        // The bar measures the offset; only a positive offset counts as centring.
        const double offset = tabs->tbTabBar()->tabImageViewDefaultOffset();
        EXPECT_EQ(offset > 0, c.centred) << offset;
        for (std::size_t i = 0; i < navigations.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& item = navigations[i]->tabBarItem();
            const UIEdgeInsets insets = item->imageInsets();
            const UIOffset title = item->titlePositionAdjustment();
            // The offset is narrowed to float first, so the insets are expected to hold the
            // float-rounded value.
            const double moved = c.centred ? static_cast<float>(offset) : 0;
            // Equal and opposite top and bottom insets move the image down by the offset without
            // resizing it.
            EXPECT_DOUBLE_EQ(insets.top, moved);
            EXPECT_DOUBLE_EQ(insets.bottom, -moved);
            EXPECT_DOUBLE_EQ(insets.left, 0);
            EXPECT_DOUBLE_EQ(insets.right, 0);
            EXPECT_DOUBLE_EQ(title.horizontal, 0);
            // TBFloatMax as the vertical title offset pushes the title out of sight.
            EXPECT_DOUBLE_EQ(title.vertical, c.centred ? TBFloatMax : 0);
        }
    }
}

}  // namespace
