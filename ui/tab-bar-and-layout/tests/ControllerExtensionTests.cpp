// The owner lookup, top-most controller and dismissal, orientation flag, the
// view-controller extension (tab index, pop-select, push or pop, navigation
// bar hiding, pop gesture), base controllers and the system colours and
// image helpers.

#include "TabBarTestSupport.h"

#include <ui_tab_bar_and_layout/TBBaseViewControllers.h>
#include <ui_tab_bar_and_layout/TBControllerLookup.h>
#include <ui_tab_bar_and_layout/TBSystemColors.h>
#include <ui_tab_bar_and_layout/TBViewControllerExtension.h>

#include <platform_dispatch/Dispatch.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIGestureRecognizer.h>
#include <platform_uikit/UINavigationBar.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>

using namespace tab_test;

namespace {

// Queues a flag on the main queue and spins the run loop until the flag is set, waiting up to 5
// seconds. Because the main queue runs in order, every block queued before the call has run by the
// time it returns.
void drain() {
    bool done = false;
    dispatch_async(dispatch_get_main_queue(), [&] { done = true; });
    spinMainRunLoopUntil([&] { return done; }, 5);
}

// A pushed controller finds the tab bar controller through its parent chain but is not a tab
// itself, so it has no index and no tab button. A tab's root and its navigation controller both
// answer index 1 and share the second button.
TEST_F(TabBarTest, AControllerDeepInATabFindsItsOwnerThroughItsParents) {
    appTabs();
    show(tabs);
    auto pushed = std::make_shared<UIViewController>();
    navigations[0]->pushViewController(pushed, false);
    EXPECT_EQ(tb_tabBarController(*pushed), tabs);
    EXPECT_EQ(tb_tabIndex(pushed), TBNotFound);
    EXPECT_FALSE(tb_tabButton(pushed));
    // A wrapped root and its navigation controller resolve to the same tab.
    EXPECT_EQ(tb_tabIndex(roots[1]), 1);
    EXPECT_EQ(tb_tabIndex(navigations[1]), 1);
    EXPECT_EQ(tb_tabButton(roots[1]), tabs->tbTabBar()->tabBarButtonArray()[1]);
    EXPECT_EQ(tb_indexForClassType(UINavigationController::classObject(), tabs->viewControllers()), TBNotFound);
    EXPECT_EQ(tb_indexForClassType(UIViewController::classObject(), tabs->viewControllers()), 0);
}

// The temporary owner is emptied and released at the end of the block, so the child no longer
// reaches it. Once the app's tabs are shown, the lookup answers them instead, as the window's
// root.
TEST_F(TabBarTest, AReleasedControllerIsNotAnsweredAndTheWindowsRootIs) {
    auto child = std::make_shared<UIViewController>();
    {
        auto temporary = TBTabBarController::tabBarControllerWithViewControllers(
            Value(Value::Array{Value(child)}), Value::Array{Value(attributes("A", "home", "home"))});
        EXPECT_EQ(tb_tabBarController(*child), temporary);
        temporary->setViewControllers(Value());
    }
    EXPECT_FALSE(tb_tabBarController(*child));
    appTabs();
    show(tabs);
    EXPECT_EQ(tb_tabBarController(*child), tabs);
}

// With nothing presented, the topmost controller is the selected tab's top, and dismissAll calls
// its completion before returning.
TEST_F(TabBarTest, TopmostControllerAndDismissingEverything) {
    appTabs();
    show(tabs);
    EXPECT_EQ(tb_topmostViewController(), roots[0]);
    EXPECT_EQ(tb_currentNavigationController(), navigations[0]);
    int calls = 0;
    tb_dismissAll([&] { ++calls; });
    EXPECT_EQ(calls, 1);  // nothing presented: at once

    auto first = std::make_shared<UIViewController>();
    auto second = UINavigationController::withRootViewController(std::make_shared<UIViewController>());
    tabs->presentViewController(first, false);
    first->presentViewController(second, false);
    // With two controllers presented in a chain, the topmost is the top of the last presented
    // navigation controller. dismissAll then finishes later on the run loop, so the count is
    // awaited.
    drain();
    EXPECT_EQ(tb_topmostViewController(), second->topViewController());
    tb_dismissAll([&] { ++calls; });
    spinMainRunLoopUntil([&] { return calls == 2; }, 5);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(tabs->presentedViewController());
}

// An empty container on top is what the window shows: it is the answer, not nothing.
TEST_F(TabBarTest, AnEmptyContainerOnTopIsTheTopmostController) {
    auto emptyNavigation = std::make_shared<UINavigationController>();
    auto emptyTabs = std::make_shared<UITabBarController>();
    auto presenter = std::make_shared<UIViewController>();
    // Each case shows a container with no children, either as the window's root or presented. The
    // lookup stops at the container itself, and dismissAll still completes exactly once and leaves
    // nothing presented.
    const struct {
        const char* name;
        UIViewControllerPtr root, presented, topmost;
    } cases[] = {
        {"navigation root", emptyNavigation, nullptr, emptyNavigation},
        {"tab bar root", emptyTabs, nullptr, emptyTabs},
        {"presented navigation", presenter, emptyNavigation, emptyNavigation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.root);
        if (c.presented) {
            c.root->presentViewController(c.presented, false);
            drain();
        }
        EXPECT_EQ(tb_topmostViewController(), c.topmost);
        int calls = 0;
        tb_dismissAll([&] { ++calls; });
        spinMainRunLoopUntil([&] { return calls == 1; }, 5);
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(c.root->presentedViewController());
        window->setHidden(true);
    }
}

TEST_F(TabBarTest, ForcingAnOrientationRecordsLandscapeOnTheDelegate) {
    // After forcing 4 the delegate reports forced landscape, and after 1 it does not. The device's
    // orientation follows the forced value each time.
    tb_forceUpdateInterfaceOrientation(4);
    EXPECT_TRUE(tb_isForceLandscape(delegate));
    EXPECT_EQ(UIDevice::currentDevice()->orientation(), 4);
    tb_forceUpdateInterfaceOrientation(1);
    EXPECT_FALSE(tb_isForceLandscape(delegate));
    EXPECT_EQ(UIDevice::currentDevice()->orientation(), 1);

    // A delegate made where a landscape one was released starts without the flag.
    alignas(AppDelegate) static unsigned char slot[sizeof(AppDelegate)];
    auto inSlot = [] {
        return std::shared_ptr<AppDelegate>(new (slot) AppDelegate, [](AppDelegate* d) { d->~AppDelegate(); });
    };
    auto first = inSlot();
    UIApplication::sharedApplication()->setDelegate(first);
    tb_forceUpdateInterfaceOrientation(3);
    EXPECT_TRUE(tb_isForceLandscape(first));
    // The fixture's delegate is restored before the first slot delegate is destroyed, so the
    // application never holds a destroyed delegate.
    UIApplication::sharedApplication()->setDelegate(delegate);
    first.reset();
    auto second = inSlot();
    EXPECT_FALSE(tb_isForceLandscape(second));
    second.reset();
}

// Forcing the device to landscape right puts the interface in landscape left, as the platform
// pairs them, and swaps the window's width and height; forcing portrait restores both.
TEST_F(TabBarTest, ForcingAnOrientationRotatesTheShownInterface) {
    show(std::make_shared<UIViewController>());
    const CGSize upright = window->bounds().size;
    tb_forceUpdateInterfaceOrientation(UIDeviceOrientationLandscapeRight);
    EXPECT_EQ(UIApplication::sharedApplication()->statusBarOrientation(), UIInterfaceOrientationLandscapeLeft);
    EXPECT_EQ(window->bounds().size, CGSizeMake(upright.height, upright.width));
    tb_forceUpdateInterfaceOrientation(UIDeviceOrientationPortrait);
    EXPECT_EQ(UIApplication::sharedApplication()->statusBarOrientation(), UIInterfaceOrientationPortrait);
    EXPECT_EQ(window->bounds().size, upright);
    window->setHidden(true);
}

TEST_F(TabBarTest, PopSelectGoesToTheOtherTabsRootAndLogsABadIndex) {
    appTabs();
    show(tabs);
    auto pushed = std::make_shared<UIViewController>();
    navigations[2]->pushViewController(pushed, false);
    // Pop-select from a pushed tab pops that tab's stack back to its root, selects tab 0 and
    // returns tab 0's root.
    auto answered = tb_popSelectTabBarChildViewControllerAtIndex(roots[2], 0);
    EXPECT_EQ(answered, roots[0]);
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_EQ(navigations[2]->viewControllers().size(), 1u);

    UIViewControllerPtr completed;
    // The completion receives the newly selected root, but only on a later turn of the main queue.
    tb_popSelectTabBarChildViewControllerAtIndex(roots[0], 1, [&](UIViewControllerPtr c) { completed = c; });
    EXPECT_FALSE(completed);  // on the main queue, after this event
    drain();
    EXPECT_EQ(completed, roots[1]);

    // Index 9 names no tab: the call logs a framed exception message and leaves the selection at
    // 1.
    logged.clear();
    tb_popSelectTabBarChildViewControllerAtIndex(roots[1], 9);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged[0].find("checkTabBarChildControllerValidityAtIndex:]（在第"), std::string::npos);
    EXPECT_NE(logged[0].find("\n\n------ BEGIN NSException Log"), std::string::npos);
    // Each framed line starts at the line's beginning.
    for (const char* line :
         {"\nclass name: -[UIViewController(TBTabBarControllerExtention) checkTabBarChildControllerValidityAtIndex:]\n",
          "\n------line: ",
          "\n----reason: The Class Type or the index or its NavigationController you pass in method "
          "`-tb_popSelectTabBarChildViewControllerAtIndex` or `-tb_popSelectTabBarChildViewControllerForClassType` is "
          "not the item of TBTabBarViewController\n",
          "\n------ END "}) {
        SCOPED_TRACE(line);
        EXPECT_NE(logged[0].find(line), std::string::npos) << logged[0];
    }
    EXPECT_EQ(tabs->selectedIndex(), 1);
}

// Two controller types registered as their own runtime classes, so the same-class checks below can
// tell them from UIViewController and from each other.
class Detail : public UIViewController {
    NS_CLASS(Detail, UIViewController)
};
class Other : public UIViewController {
    NS_CLASS(Other, UIViewController)
};

TEST_F(TabBarTest, PushOrPopDecisions) {
    appTabs();
    show(tabs);
    auto nav = navigations[0];
    auto detail = std::make_shared<Detail>();
    nav->pushViewController(detail, false);
    // Same class on top: nothing pushed.
    tb_pushViewController(roots[0], std::make_shared<Detail>(), false);
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    // Pop flag with a non-empty same-class list pops to the given controller.
    auto top = std::make_shared<UIViewController>();
    nav->pushViewController(top, false);
    auto next = std::make_shared<Detail>();
    std::optional<std::vector<UIViewControllerPtr>> seen;
    // The stack is root, detail, top. The closure is handed the other Detail controllers, here
    // just detail, and decide(true, detail, …) pops back to it on the main queue.
    tb_pushOrPopToViewController(top, next, false, [&](auto same, TBPushOrPopDecision decide) {
        seen = same;
        decide(true, detail, false, 0);
    });
    drain();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->size(), 1u);
    EXPECT_EQ(nav->topViewController(), detail);

    // Pop flag with an empty list pushes instead.
    auto plain = std::make_shared<Other>();
    // detail's stack holds no other Other, so the list is empty and the pop request falls back to
    // pushing plain.
    tb_pushOrPopToViewController(detail, plain, false, [&](auto same, TBPushOrPopDecision decide) {
        EXPECT_TRUE(same && same->empty());
        decide(true, roots[0], false, 0);
    });
    drain();
    EXPECT_EQ(nav->topViewController(), plain);

    // Pop and select: this tab goes back to its root, the other tab is selected, and the
    // controller is pushed onto the other tab's stack once the selection has answered.
    auto elsewhere = std::make_shared<Other>();
    tb_pushOrPopToViewController(plain, elsewhere, false,
                                 [&](auto, TBPushOrPopDecision decide) { decide(false, nullptr, true, 1); });
    drain();  // the decision's turn
    drain();  // the selection's completion
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_EQ(nav->topViewController(), roots[0]);
    EXPECT_EQ(navigations[1]->topViewController(), elsewhere);

    // Without a closure the controller is pushed at once; a one-screen stack has no same-class list.
    auto direct = std::make_shared<Detail>();
    tb_pushOrPopToViewController(roots[2], direct, false, nullptr);
    EXPECT_EQ(navigations[2]->topViewController(), direct);
    EXPECT_FALSE(tb_getOtherSameClassTypeViewControllersInCurrentNavigationControllerStack(roots[0], direct));
}

TEST_F(TabBarTest, NavigationBarHidingAndThePopGesture) {
    appTabs();
    show(tabs);
    auto nav = navigations[0];
    auto hidden = std::make_shared<UIViewController>(), alsoHidden = std::make_shared<UIViewController>();
    tb_setNavigationBarHidden(*hidden, true);
    tb_setNavigationBarHidden(*alsoHidden, true);
    // The root is the top of its stack and has not asked to hide its bar, so the bar should show.
    EXPECT_TRUE(tb_shouldNavigationBarVisible(*roots[0]));  // top of its stack
    nav->pushViewController(hidden, false);
    // Will-appear hides the bar for a screen that asked for it.
    tb_viewWillAppearNavigationSetting(*hidden, false);
    EXPECT_TRUE(nav->isNavigationBarHidden());
    nav->pushViewController(alsoHidden, false);
    // Leaving a hidden-bar screen for another one does not flash the bar.
    EXPECT_FALSE(tb_shouldNavigationBarVisible(*hidden));
    tb_setNavigationBarVisibleIfNeeded(*hidden, false);
    EXPECT_TRUE(nav->isNavigationBarHidden());

    auto gesture = nav->interactivePopGestureRecognizer();
    ASSERT_TRUE(gesture);
    // With three screens on the stack, reset enables the pop gesture; setting the disable flag on
    // the top screen then turns it off.
    tb_resetInteractivePopGestureRecognizer(*alsoHidden);
    EXPECT_TRUE(gesture->isEnabled());
    tb_setDisablePopGestureRecognizer(*alsoHidden, true);
    tb_resetInteractivePopGestureRecognizer(*alsoHidden);
    EXPECT_FALSE(gesture->isEnabled());
    nav->popToRootViewControllerAnimated(false);
    // After popping to the root, the one-screen stack leaves the gesture off. Did-disappear
    // enables it again and sets its delegate, and will-disappear clears the delegate.
    tb_resetInteractivePopGestureRecognizer(*roots[0]);
    EXPECT_FALSE(gesture->isEnabled());
    tb_viewDidDisappearNavigationSetting(*roots[0], false);
    EXPECT_TRUE(gesture->isEnabled());
    EXPECT_TRUE(gesture->delegate());
    tb_viewWillDisappearNavigationSetting(*roots[0], false);
    EXPECT_FALSE(gesture->delegate());
}

TEST_F(TabBarTest, TheBaseNavigationControllerHidesTheBarForTheSecondScreen) {
    // The base navigation controller handles pushes even through the platform's pointer type. The
    // first screen pushed loses the bottom-bar flag as the root, the second gets it, and the third
    // keeps it off.
    auto nav = std::make_shared<TBBaseNavigationController>();
    auto first = std::make_shared<UIViewController>(), second = std::make_shared<UIViewController>(),
         third = std::make_shared<UIViewController>();
    first->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(first, false);
    // Pushed through the platform's type, as a screen does through its navigationController().
    std::shared_ptr<UINavigationController> platform = nav;
    platform->pushViewController(second, false);
    platform->pushViewController(third, false);
    EXPECT_FALSE(first->hidesBottomBarWhenPushed());
    EXPECT_TRUE(second->hidesBottomBarWhenPushed());
    EXPECT_FALSE(third->hidesBottomBarWhenPushed());

    // Replacing the stack through the platform's type: the current top hides the bar first.
    auto fourth = std::make_shared<UIViewController>();
    platform->setViewControllers({first, fourth}, false);
    EXPECT_TRUE(third->hidesBottomBarWhenPushed());
}

// The base screens apply their navigation settings at each appearance step: a screen
// that wants no bar and no separator hides both when it appears and enables the pop
// gesture; leaving it for a screen with a bar shows the bar again and hands the gesture back.
TEST_F(TabBarTest, BaseScreensApplyTheirNavigationSettingsWhenTheyComeAndGo) {
    // Each base screen type is pushed onto a plain one-screen stack with its bar and separator
    // hidden. The gesture is switched off beforehand, so any change seen afterwards comes from the
    // screen's own appearance steps.
    struct Case {
        const char* name;
        std::function<UIViewControllerPtr()> make;
    };
    const Case cases[] = {
        {"view controller", [] { return std::make_shared<TBBaseViewController>(); }},
        {"table view controller", [] { return std::make_shared<TBBaseTableViewController>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = std::make_shared<UIViewController>();
        auto nav = UINavigationController::withRootViewController(root);
        show(nav);
        auto screen = c.make();
        tb_setNavigationBarHidden(*screen, true);
        tb_setHideNavigationBarSeparator(*screen, true);
        auto gesture = nav->interactivePopGestureRecognizer();
        ASSERT_TRUE(gesture);
        gesture->setEnabled(false);
        ASSERT_FALSE(nav->isNavigationBarHidden());

        nav->pushViewController(screen, false);
        window->layoutIfNeeded();
        EXPECT_TRUE(nav->isNavigationBarHidden());
        // Hiding the separator also makes the bar opaque, as the separator test below shows.
        EXPECT_FALSE(nav->navigationBar()->isTranslucent());
        EXPECT_TRUE(gesture->isEnabled()) << "two screens on the stack";

        nav->popViewControllerAnimated(false);
        window->layoutIfNeeded();
        EXPECT_FALSE(nav->isNavigationBarHidden());
        EXPECT_TRUE(gesture->isEnabled());
        EXPECT_TRUE(gesture->delegate()) << "handed back when the screen disappeared";
        window->setHidden(true);
    }
}

TEST_F(TabBarTest, SystemColoursByVersion) {
    struct Case {
        const char* os;
        UIColorPtr (*colour)();
        UIColorPtr expected;
    };
    // Components are given on a 0–255 scale and divided by 255, for example 142 / 255 ≈ 0.557 for
    // gray's red.
    auto rgb = [](double r, double g, double b, double a) { return UIColor::colorWithRed(r / 255, g / 255, b / 255, a); };
    for (const Case& c : {Case{"12.4", tb_systemGrayColor, rgb(142, 142, 147, 1.0)},
                          Case{"12.4", tb_separatorColor, rgb(60, 60, 67, 0.29)},
                          Case{"12.4", tb_systemBrownColor, rgb(162, 132, 94, 1.0)},
                          Case{"12.4", tb_quaternarySystemFillColor, rgb(116, 116, 128, 0.08)},
                          Case{"13.0", tb_systemGrayColor, UIColor::systemGrayColor()},
                          Case{"13.0", tb_labelColor, UIColor::labelColor()}}) {
        // Before 13 each helper builds a fixed colour; from 13 it returns the platform's colour.
        // Both are resolved in light and dark and compared per channel within 1e-9, so the fixed
        // colours must come out the same in either style.
        NSProcessInfo::setOperatingSystemVersionForTesting(NSProcessInfo::parseOperatingSystemVersion(c.os));
        auto got = c.colour();
        ASSERT_TRUE(got);
        for (auto style : {UIUserInterfaceStyleLight, UIUserInterfaceStyleDark}) {
            auto traits = UITraitCollection::traitCollectionWithUserInterfaceStyle(style);
            auto a = got->resolvedColorWithTraitCollection(*traits)->rgba();
            auto b = c.expected->resolvedColorWithTraitCollection(*traits)->rgba();
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << c.os << " style " << style << " channel " << i;
        }
    }
}

TEST_F(TabBarTest, ASolidImageAndLightOrDarkChoice) {
    // A zero width or a null colour gives no image.
    EXPECT_FALSE(tb_imageWithColor(UIColor::whiteColor(), CGSizeMake(0, 22)));
    EXPECT_FALSE(tb_imageWithColor(nullptr, CGSizeMake(22, 22)));
    auto white = tb_imageWithColor(UIColor::whiteColor(), CGSizeMake(22, 22));
    ASSERT_TRUE(white);
    EXPECT_EQ(white->size().width, 22);
    // A 22 × 22 image keeps its size in points at scale 3 and always draws in its own colour
    // rather than a tint.
    EXPECT_EQ(white->scale(), 3);
    EXPECT_EQ(white->renderingMode(), UIImageRenderingModeAlwaysOriginal);

    auto light = tb_test_image(), dark = tb_imageWithColor(UIColor::blackColor(), CGSizeMake(4, 4));
    UITraitCollection::Scope scope(UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyleDark));
    // Inside a dark trait scope the dark image is chosen.
    EXPECT_EQ(tb_lightOrDarkModeImageWithLightImage(light, dark), dark);
    {
        // An owner's own style wins over the current one.
        auto lightView = std::make_shared<UIView>();
        lightView->setOverrideUserInterfaceStyle(UIUserInterfaceStyleLight);
        EXPECT_EQ(tb_lightOrDarkModeImageWithOwner(lightView.get(), light, dark), light);
        UITraitCollection::Scope lightScope(
            UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyleLight));
        // The screen follows its own style, dark or light, over the light scope around it.
        auto screen = UIScreen::mainScreen();
        screen->setUserInterfaceStyle(UIUserInterfaceStyleDark);
        EXPECT_EQ(tb_lightOrDarkModeImageWithOwner(screen.get(), light, dark), dark);
        screen->setUserInterfaceStyle(UIUserInterfaceStyleLight);
        EXPECT_EQ(tb_lightOrDarkModeImageWithOwner(screen.get(), light, dark), light);
    }
    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{12, 4, 0});
    // Below 13 the light image is chosen, even inside the dark scope that is still open.
    EXPECT_EQ(tb_lightOrDarkModeImageWithLightImage(light, dark), light);
}

// The animation hooks are handed every tab on the main queue's next turn, and
// only when every tab has an animation; otherwise the controller counts them
// as added at once.
TEST_F(TabBarTest, AnimationHooksWaitForTheNextTurnOnlyWhenEveryTabHasAnAnimation) {
    struct Case {
        const char* name;
        int animated;
        bool addedAtOnce;
    };
    // Each case builds a controller with three tabs, and the first c.animated of them carry a
    // motion file. Only when all three do is the motion view left for the next main-queue turn;
    // after one drain it is added in every case.
    for (Case c : {Case{"every tab", 3, false}, Case{"two of three", 2, true}, Case{"none", 0, true}}) {
        SCOPED_TRACE(c.name);
        if (window) window->setHidden(true);
        TBResetRegistryForTesting();
        Value::Array attributes, children;
        for (int i = 0; i < 3; ++i) {
            Value::Dictionary a = TabBarTest::attributes("Tab", "home", "home_selected");
            if (i < c.animated) a[Value(TBTabBarMotionURL)] = Value("file:///motion.json");
            attributes.push_back(Value(a));
            children.push_back(Value(std::make_shared<UIViewController>()));
        }
        auto controller = TBTabBarController::tabBarControllerWithViewControllers(Value(children), attributes);
        show(controller);
        EXPECT_EQ(controller->isMotionViewAdded(), c.addedAtOnce);
        drain();
        EXPECT_TRUE(controller->isMotionViewAdded());
    }
}

// The asset helper loads the asset it is asked for (a bundle that also holds
// "image" shows it), in the style asked for from 13 and the plain one before.
TEST_F(TabBarTest, AnAssetImageIsTheNamedOneInTheAskedStyle) {
    const TestTempFolder bundle("tab-asset-test");
    const std::string& dir = bundle.path();
    // Three PNGs are written at scale 2 with sides of 7, 12 and 14 points, so a loaded image's
    // point size shows which file was chosen: 12 for badge and 14 for its dark variant.
    for (auto [file, side] : {std::pair{"image@2x.png", 7.0}, std::pair{"badge@2x.png", 12.0},
                              std::pair{"badge~dark@2x.png", 14.0}}) {
        UIGraphicsImageRendererFormat format;
        format.scale = 2;
        auto png = UIGraphicsImageRenderer(CGSizeMake(side, side), format).PNGDataWithActions(
            [&](UIGraphicsImageRendererContext& context) { context.fillRect(CGRectMake(0, 0, side, side)); });
        std::ofstream(dir + "/" + file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    NSBundle::setMainBundlePathForTesting(dir);
    struct Case {
        const char* name;
        NSOperatingSystemVersion os;
        UIUserInterfaceStyle style;
        double side;
    };
    // At 13 the dark style picks the ~dark file; before 13 the style is ignored and the plain
    // badge loads.
    for (Case c : {Case{"light at 13", {13, 0, 0}, UIUserInterfaceStyleLight, 12},
                   Case{"dark at 13", {13, 0, 0}, UIUserInterfaceStyleDark, 14},
                   Case{"dark before 13", {12, 4, 0}, UIUserInterfaceStyleDark, 12}}) {
        SCOPED_TRACE(c.name);
        NSProcessInfo::setOperatingSystemVersionForTesting(c.os);
        auto image = tb_assetImageName("badge", c.style);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), CGSizeMake(c.side, c.side));
    }
    // A name with no file gives no image.
    EXPECT_FALSE(tb_assetImageName("missing", UIUserInterfaceStyleLight));
}

TEST_F(TabBarTest, ThePlaceholderImageIsWhitePixelsAtTheScreensScale) {
    auto controller = std::make_shared<TBTabBarController>();
    auto image = controller->tabItemPlaceholderImage();
    ASSERT_TRUE(image);
    // The placeholder is made once and cached, since a second call returns the same object.
    EXPECT_EQ(controller->tabItemPlaceholderImage(), image);
    const std::string path = imageBundle() + "/placeholder.png";
    auto png = UIImagePNGRepresentation(image);
    ASSERT_FALSE(png.empty());
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
    // A Python script with PIL reads the written PNG back and prints its pixel size and the set of
    // distinct RGBA values. Exit code 77 marks PIL as missing and turns the test into a skip; a
    // single opaque white value over 66 × 66 pixels passes.
    const std::string script =
        "/usr/bin/python3 -c \"import sys\ntry:\n from PIL import Image\nexcept ImportError:\n sys.exit(77)\n"
        "im=Image.open('" + path + "').convert('RGBA')\nprint(im.size, set(im.getdata()))\"";
    FILE* p = popen(script.c_str(), "r");
    char buffer[256] = {};
    std::string out;
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    const int status = pclose(p);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "python3-pil is not installed";
    EXPECT_EQ(out, "(66, 66) {(255, 255, 255, 255)}\n");
}

TEST_F(TabBarTest, SeparatorHidingAndTheBackAction) {
    appTabs();
    show(tabs);
    auto nav = navigations[0];
    // Once will-appear runs, hiding the separator gives the bar a shadow image and makes it
    // opaque.
    tb_setHideNavigationBarSeparator(*roots[0], true);
    tb_viewWillAppearNavigationSetting(*roots[0], false);
    ASSERT_TRUE(nav->navigationBar()->shadowImage());
    EXPECT_FALSE(nav->navigationBar()->isTranslucent());

    // Inside a stack the back action pops; a presented controller alone is dismissed.
    auto pushed = std::make_shared<UIViewController>();
    nav->pushViewController(pushed, false);
    tb_handleNavigationBackActionWithAnimated(pushed, false);
    EXPECT_EQ(nav->topViewController(), roots[0]);
    auto presented = std::make_shared<UIViewController>();
    tabs->presentViewController(presented, false);
    drain();
    ASSERT_EQ(tabs->presentedViewController(), presented);
    tb_handleNavigationBackActionWithAnimated(presented, false);
    // Dismissal finishes on a later run-loop turn, so the loop spins until nothing is presented.
    spinMainRunLoopUntil([&] { return !tabs->presentedViewController(); }, 5);
    EXPECT_FALSE(tabs->presentedViewController());
}

}  // namespace
