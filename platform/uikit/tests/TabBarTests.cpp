/*
 * Tests the tab bar controller and its bar: the callbacks and delegate questions a tab switch
 * produces, rejection of bad child lists, bar hiding under pushed controllers, key-value coding
 * access and bar replacement, badge values through an exchanged setter, layout per system version
 * and screen, and appearance proxies. The TabSwitch fixture puts three logging children A, B and C
 * in a key window with a recording delegate. Every callback, hook and delegate question lands in
 * one shared log that the tests compare in order. Tests that override global state (system
 * version, screen spec, appearance proxies, an exchanged method) restore it before they end.
 */
#include "ControllerLogging.h"

#include <platform_uikit/NSAttributedString.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UITabBarController.h>
#include <platform_uikit/UITouchInjection.h>
#include <platform_uikit/UIWindow.h>

#include <platform_foundation/NSProcessInfo.h>
#include <platform_runtime/KeyValueCoding.h>
#include <platform_runtime/NSException.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace controller_test;

// Maps views to their class names in subview order, so whole subview lists can be compared as
// strings.
std::vector<std::string> classNames(const std::vector<UIViewPtr>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v->className());
    return out;
}

// Returns a fresh image named "icon" on each call, for a tab item or a bar background that needs
// some image.
UIImagePtr imageOfSize(double w, double h) {
    auto image = std::make_shared<UIImage>();
    image->setName("icon");
    (void)w, (void)h;
    return image;
}

// Records what a tab bar controller asks its delegate and can refuse a child.
struct RecordingDelegate : UITabBarControllerDelegate {
    // Must point at a live Log before the controller asks anything. Both callbacks dereference it
    // unchecked.
    Log* log = nullptr;
    // Name of the one child to decline. The should-select answer is false only for the child whose
    // name equals it.
    std::string refuse;
    // Logs "should <name>" before answering. The static cast requires every child asked about to
    // be a LoggingController.
    bool tabBarControllerShouldSelectViewController(UITabBarController&, const UIViewControllerPtr& c) override {
        auto& name = static_cast<LoggingController&>(*c).name;
        log->push_back("should " + name);
        return name != refuse;
    }
    // Logs "did <name>" once the controller has selected the child.
    void tabBarControllerDidSelectViewController(UITabBarController&, const UIViewControllerPtr& c) override {
        log->push_back("did " + static_cast<LoggingController&>(*c).name);
    }
};

// Three tabs A, B, C with A shown (appeared) in a key window.
class TabSwitch : public HookedSlots {
public:
    // Each tab's item is titled after its child, and the delegate writes to the fixture's log.
    // Making the window key shows A. The log is cleared last, so a case sees only the callbacks
    // its own change produces.
    void SetUp() override {
        HookedSlots::SetUp();
        a = make("A", log), b = make("B", log), c = make("C", log);
        for (auto& [vc, title] : {std::pair{a, "A"}, std::pair{b, "B"}, std::pair{c, "C"}})
            vc->tabBarItem()->setTitle(title);
        tabs = std::make_shared<UITabBarController>();
        tabs->setViewControllers({a, b, c});
        delegate = std::make_shared<RecordingDelegate>();
        delegate->log = &log;
        tabs->setDelegate(delegate);
        window = std::make_shared<UIWindow>();
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        log.clear();
    }
    // The window is hidden before the base teardown runs.
    void TearDown() override {
        window->setHidden(true);
        HookedSlots::TearDown();
    }
    // Converts the button's bounds to window coordinates (nil target view) and takes the midpoint
    // to feed UITouchInjection::tap. at() throws for an index past the last button.
    CGPoint buttonCentre(std::size_t i) const {
        auto button = tabs->tabBar()->buttons().at(i);
        CGRect f = button->convertRectToView(button->bounds(), nullptr);
        return CGPointMake(CGRectGetMidX(f), CGRectGetMidY(f));
    }
    std::shared_ptr<LoggingController> a, b, c;
    std::shared_ptr<UITabBarController> tabs;
    // Kept so cases can change refuse on the delegate the controller is using.
    std::shared_ptr<RecordingDelegate> delegate;
    UIWindowPtr window;
};

TEST_F(TabSwitch, SelectionCallbackTables) {
    struct Case {
        const char* name;
        std::function<void(TabSwitch&)> change;
        Log expected;
        const char* selected;
    };
    // The complete A-to-B switch: A will disappear, B loads its view now because it is first
    // shown, B will appear, then A did disappear and B did appear. Each callback is followed by
    // its hook line, and every appearance flag is 0.
    const Log aToB = {"A viewWillDisappear:0", "hook viewWillDisappear: A", "B loadView",  "hook loadView B",
                      "B viewDidLoad",         "hook viewDidLoad B",        "B viewWillAppear:0", "hook viewWillAppear: B",
                      "A viewDidDisappear:0",  "hook viewDidDisappear: A",  "B viewDidAppear:0",  "hook viewDidAppear: B"};
    // Joins first, rest and last in that order. For example, with({"should B"}, aToB, {"did B"})
    // gives 14 entries, the delegate lines framing the switch.
    auto with = [](Log first, const Log& rest, Log last = {}) {
        first.insert(first.end(), rest.begin(), rest.end());
        first.insert(first.end(), last.begin(), last.end());
        return first;
    };
    // Only taps ask the delegate. Programmatic selection does not. A refused tap logs only the
    // question. Tapping the selected tab asks and reports but causes no appearance callbacks. The
    // same index or an index out of range changes nothing. Dropping the selected child moves
    // selection to B, framed by A's removal lines.
    const Case cases[] = {
        {"index", [](TabSwitch& t) { t.tabs->setSelectedIndex(1); }, aToB, "B"},
        {"controller", [](TabSwitch& t) { t.tabs->setSelectedViewController(t.b); }, aToB, "B"},
        {"tap asks the delegate", [](TabSwitch& t) { UITouchInjection::tap(t.buttonCentre(1)); },
         with({"should B"}, aToB, {"did B"}), "B"},
        {"tap refused", [](TabSwitch& t) {
             // Refusing B means the delegate answers false, so nothing but "should B" is logged
             // and A stays shown.
             t.delegate->refuse = "B";
             UITouchInjection::tap(t.buttonCentre(1));
         },
         {"should B"}, "A"},
        {"tap on the selected tab", [](TabSwitch& t) { UITouchInjection::tap(t.buttonCentre(0)); },
         {"should A", "did A"}, "A"},
        {"same index", [](TabSwitch& t) { t.tabs->setSelectedIndex(0); }, {}, "A"},
        {"index out of range", [](TabSwitch& t) { t.tabs->setSelectedIndex(7); }, {}, "A"},
        {"selected child dropped", [](TabSwitch& t) { t.tabs->setViewControllers({t.b, t.c}); },
         with({"A willMove nil"}, aToB, {"A didMove nil"}), "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilding the fixture per case resets the selection, the delegate's refuse and the log
        // that the previous case changed. Google Test still runs TearDown once more after the
        // test.
        TearDown();
        SetUp();
        c.change(*this);
        EXPECT_EQ(log, c.expected);
        // The cast holds because every child in these cases is one of a, b or c.
        auto selected = std::static_pointer_cast<LoggingController>(tabs->selectedViewController());
        EXPECT_EQ(selected->name, c.selected);
        // The bar's selected item and each button's selected flag must match the controller's
        // selection, position by position.
        EXPECT_EQ(tabs->tabBar()->selectedItem(), selected->tabBarItem());
        EXPECT_TRUE(selected->isAppeared());
        for (std::size_t i = 0; i < tabs->tabBar()->buttons().size(); ++i)
            EXPECT_EQ(tabs->tabBar()->buttons()[i]->isSelected(), tabs->viewControllers()[i] == selected);
        // Only the selected child's view is shown, below the bar.
        auto subviews = tabs->view()->subviews();
        // Exactly two subviews: the selected child's view first, and the bar last, so it is drawn
        // on top.
        ASSERT_EQ(subviews.size(), 2u);
        EXPECT_EQ(subviews[0], selected->view());
        EXPECT_EQ(subviews[1], tabs->tabBar());
    }
}

// Selecting a stranger, a duplicate child or a null child raises, and the controller keeps its
// three children with A selected at index 0. A controller that has no children reports NSNotFound
// as its index.
TEST_F(TabSwitch, SelectingAControllerThatIsNoChildRaises) {
    auto stranger = make("S", log);
    EXPECT_THROW(tabs->setSelectedViewController(stranger), NSException);
    EXPECT_THROW(tabs->setViewControllers({a, a}), NSException);
    EXPECT_THROW(tabs->setViewControllers({a, nullptr}), NSException);
    EXPECT_EQ(tabs->selectedViewController(), a);
    EXPECT_EQ(tabs->viewControllers().size(), 3u);
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_EQ(std::make_shared<UITabBarController>()->selectedIndex(), UITabBarController::NSNotFound);
}

// A delegate that takes the tapped tab's controller out of the list while it is asked whether to
// select it: the tap selects nothing (it raised out of the tap), and the shown tab stays.
TEST_F(TabSwitch, ATapOnATabTheDelegateTookAwaySelectsNothing) {
    // On the first question it runs remove; std::exchange empties the function so a later or
    // nested question does not run it again. It then answers and logs as the recording delegate
    // does.
    struct Removing : RecordingDelegate {
        std::function<void()> remove;
        bool tabBarControllerShouldSelectViewController(UITabBarController& t, const UIViewControllerPtr& c) override {
            if (auto once = std::exchange(remove, nullptr)) once();
            return RecordingDelegate::tabBarControllerShouldSelectViewController(t, c);
        }
    };
    auto removing = std::make_shared<Removing>();
    removing->log = &log;
    // Drops B from the list while the controller is still asking about B.
    removing->remove = [&] { tabs->setViewControllers({a, c}); };
    tabs->setDelegate(removing);
    // Layout and one tick give the buttons their frames before a centre is read.
    window->layoutIfNeeded();
    ManualClock::advance(1);
    // Read before the tap, while the second button still belongs to B.
    const CGPoint atB = buttonCentre(1);
    EXPECT_NO_THROW(UITouchInjection::tap(atB));
    EXPECT_EQ(tabs->selectedViewController(), a);
    EXPECT_EQ(tabs->viewControllers(), (std::vector<UIViewControllerPtr>{a, c}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "did B"), 0);
}

// A child inside a navigation controller, and the navigation's top controller, find the tab
// controller through their parents. The tab controller itself has no tab controller above it.
TEST_F(TabSwitch, LookupsAndTheBarUnderAHidingController) {
    auto navigation = UINavigationController::withRootViewController(make("R", log));
    tabs->setViewControllers({navigation, b});
    EXPECT_EQ(navigation->tabBarController(), tabs);
    EXPECT_EQ(navigation->topViewController()->tabBarController(), tabs);
    EXPECT_EQ(tabs->tabBarController(), nullptr);
    EXPECT_FALSE(tabs->tabBar()->isHidden());

    auto detail = make("D", log);
    // The bar stays hidden while this controller is anywhere in the stack, even under another
    // push. Popping to root shows it again. Switching to another tab shows the bar, and switching
    // back hides it again because the detail is still pushed.
    detail->setHidesBottomBarWhenPushed(true);
    navigation->pushViewController(detail, false);
    EXPECT_TRUE(tabs->tabBar()->isHidden());
    navigation->pushViewController(make("E", log), false);  // above a hiding controller: still hidden
    EXPECT_TRUE(tabs->tabBar()->isHidden());
    navigation->popToRootViewControllerAnimated(false);
    EXPECT_FALSE(tabs->tabBar()->isHidden());
    navigation->pushViewController(detail, false);
    tabs->setSelectedIndex(1);  // another tab: the bar is back
    EXPECT_FALSE(tabs->tabBar()->isHidden());
    tabs->setSelectedIndex(0);
    EXPECT_TRUE(tabs->tabBar()->isHidden());
}

// The "_view" key of an item gives its button, and selectedIndex reads and writes through
// key-value coding. An array set for "viewControllers" replaces the children and keeps C selected
// because C is still among them. The controller is then put back to A, B and C with A selected.
TEST_F(TabSwitch, TheBarIsReplacedByKeyValueCodingAndItemsAnswerTheirButtons) {
    auto item = b->tabBarItem();
    ASSERT_EQ(item->valueForKey("_view").objectAs<UITabBarButton>(), tabs->tabBar()->buttons()[1]);
    EXPECT_EQ(tabs->valueForKey("tabBar").objectAs<UITabBar>(), tabs->tabBar());
    EXPECT_EQ(tabs->valueForKey("selectedIndex").integerValue(), 0);
    tabs->setValue(Value(int64_t{2}), "selectedIndex");
    EXPECT_EQ(tabs->selectedViewController(), c);
    tabs->setValue(Value(Value::Array{Value(b), Value(c)}), "viewControllers");  // as a storyboard relationship does
    EXPECT_EQ(tabs->viewControllers(), (std::vector<UIViewControllerPtr>{b, c}));
    EXPECT_EQ(tabs->selectedViewController(), c);
    tabs->setViewControllers({a, b, c});
    tabs->setSelectedIndex(0);
    log.clear();
    // An item that belongs to no bar answers null for its button.
    EXPECT_TRUE(std::make_shared<UITabBarItem>()->valueForKey("_view").isNull());

    // A bar set by key-value coding takes the old bar's place in the controller's view. The items
    // are rebuilt on it, so B's item now answers the new second button, and A stays selected.
    auto old = tabs->tabBar();
    auto replacement = std::make_shared<UITabBar>();
    tabs->setValue(Value(replacement), "tabBar");
    EXPECT_EQ(tabs->tabBar(), replacement);
    EXPECT_EQ(old->superview(), nullptr);
    EXPECT_EQ(replacement->superview(), tabs->view());
    ASSERT_EQ(replacement->items().size(), 3u);
    EXPECT_EQ(item->valueForKey("_view").objectAs<UITabBarButton>(), replacement->buttons()[1]);
    EXPECT_EQ(replacement->selectedItem(), a->tabBarItem());

    // The new bar reports taps to the controller.
    UITouchInjection::tap(buttonCentre(2));
    EXPECT_EQ(tabs->selectedViewController(), c);
    EXPECT_EQ(log.front(), "should C");
    EXPECT_EQ(log.back(), "did C");
}

TEST(TabBarItem, BadgeValueRunsThroughAnExchangeableSlot) {
    // Static so the capture-free method lambda can reach the test's log.
    static Log* hookLog = nullptr;
    Log log;
    hookLog = &log;
    ObjCClass& cls = UITabBarItem::classObject();
    // The added method logs and then calls its own selector. After the exchange that selector runs
    // the original setter, so the hook passes the value on.
    cls.addMethod("test_setBadgeValue:", makeInstanceImp<void(std::optional<std::string>)>(
                                             [](NSObject& self, std::optional<std::string> value) {
                                                 if (hookLog) hookLog->push_back("hook " + value.value_or("nil"));
                                                 invokeMethod<void(std::optional<std::string>)>(
                                                     self, "test_setBadgeValue:", std::move(value));
                                             }));
    // Exchanging the same pair again at the end swaps the implementations back.
    ASSERT_TRUE(cls.exchangeInstanceMethods("setBadgeValue:", "test_setBadgeValue:"));

    auto bar = std::make_shared<UITabBar>(CGRectMake(0, 0, 375, 49));
    auto item = std::make_shared<UITabBarItem>("Inbox", nullptr, 0);
    bar->setItems({item, std::make_shared<UITabBarItem>("Other", nullptr, 1)});
    auto button = bar->buttons()[0];
    EXPECT_EQ(button->badgeView(), nullptr);

    struct Case {
        const char* name;
        std::function<void()> set;
        std::optional<std::string> shown;
    };
    // The key-value coding setter also goes through the hooked setter, because every case expects
    // one hook line. An empty string still shows a badge, and nullopt removes the badge view.
    const Case cases[] = {
        {"setter", [&] { item->setBadgeValue("99+"); }, "99+"},
        {"key-value coding", [&] { item->setValue(Value("3"), "badgeValue"); }, "3"},
        {"empty", [&] { item->setBadgeValue(""); }, ""},
        {"removed", [&] { item->setBadgeValue(std::nullopt); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.set();
        EXPECT_EQ(log, (Log{"hook " + c.shown.value_or("nil")}));
        EXPECT_EQ(item->badgeValue(), c.shown);
        if (!c.shown) {
            EXPECT_EQ(button->badgeView(), nullptr);
            continue;
        }
        // The badge has a fixed height, is at least as wide as it is tall, and is the button's
        // last subview so it is drawn above the others.
        ASSERT_NE(button->badgeView(), nullptr);
        EXPECT_EQ(button->badgeView()->className(), "_UIBadgeView");
        EXPECT_EQ(button->badgeView()->text(), *c.shown);
        EXPECT_EQ(button->badgeView()->frame().size.height, _UIBadgeView::kHeight);
        EXPECT_GE(button->badgeView()->frame().size.width, _UIBadgeView::kHeight);
        EXPECT_EQ(button->subviews().back(), button->badgeView());
    }
    cls.exchangeInstanceMethods("setBadgeValue:", "test_setBadgeValue:");
    // Cleared so later calls of the still-installed lambda cannot write to this finished test's
    // log.
    hookLog = nullptr;
}

class TabBarLayout : public ::testing::Test {
protected:
    // Clears the system version and screen overrides each layout test sets.
    void TearDown() override {
        NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
        UIScreen::setMainScreenSpecForTesting(std::nullopt);
    }
};

// The 83-point bar appears only on 812 and 896 tall screens at system 12 and above. System 10 on
// the same screen gets 49. The hairline is one pixel: a third of a point at @3 and half a point at
// @2. From 13 on, each button holds one effect view whose content view carries the image view and
// label. Before 13 those two are direct subviews.
TEST_F(TabBarLayout, FramesAndSubviewsPerSystemVersionAndScreen) {
    struct Case {
        int64_t os;
        const char* screen;
        double barHeight;
        double hairline;
        std::vector<std::string> buttonSubviews;
    };
    const std::vector<std::string> modern = {"UIVisualEffectView"};
    const std::vector<std::string> classic = {"UITabBarButtonImageView", "UITabBarButtonLabel"};
    const Case cases[] = {
        {13, "375x812@3", 83, 1.0 / 3, modern}, {15, "414x896@2", 83, 0.5, modern},
        {13, "375x667@2", 49, 0.5, modern},     {12, "375x812@3", 83, 1.0 / 3, classic},
        {10, "375x812@3", 49, 1.0 / 3, classic}, {9, "320x568@2", 49, 0.5, classic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.os) + " " + c.screen);
        NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{c.os, 0, 0});
        UIScreen::setMainScreenSpecForTesting(std::string(c.screen));
        const CGRect screen = UIScreen::mainScreen()->bounds();

        auto tabs = std::make_shared<UITabBarController>();
        std::vector<UIViewControllerPtr> children;
        for (const char* title : {"One", "Two", "Three"}) {
            auto vc = std::make_shared<UIViewController>();
            vc->tabBarItem()->setTitle(title);
            vc->tabBarItem()->setImage(imageOfSize(0, 0));
            children.push_back(vc);
        }
        // A huge vertical title offset, which the test expects to push the third label's origin
        // past 1e38.
        children[2]->tabBarItem()->setTitlePositionAdjustment(UIOffsetMake(0, 3.4028234663852886e38));
        // Insets of 6 on top and -6 on the bottom move the second image 6 points down, which the
        // image-centre check adds.
        children[1]->tabBarItem()->setImageInsets(UIEdgeInsetsMake(6, 0, -6, 0));
        tabs->setViewControllers(children);
        auto window = std::make_shared<UIWindow>();
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();

        auto bar = tabs->tabBar();
        // The bar spans the full screen width at the bottom, its height taken from the case.
        EXPECT_EQ(bar->frame(), CGRectMake(0, screen.size.height - c.barHeight, screen.size.width, c.barHeight));
        EXPECT_EQ(bar->subviews().front()->className(), "_UIBarBackground");
        auto shadow = bar->barBackground()->shadowView();
        EXPECT_EQ(shadow->className(), "_UIBarBackgroundShadowView");
        EXPECT_DOUBLE_EQ(shadow->bounds().size.height, c.hairline);
        EXPECT_EQ(shadow->frame().size.width, screen.size.width);

        ASSERT_EQ(bar->buttons().size(), 3u);
        // Buttons split the width evenly. 375 gives 125 each, at 0, 125 and 250. Widths that do
        // not divide, such as 414, are why positions are compared within 1e-9.
        const double width = screen.size.width / 3;
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            auto button = bar->buttons()[i];
            EXPECT_EQ(button->className(), "UITabBarButton");
            EXPECT_NEAR(button->frame().origin.x, width * static_cast<double>(i), 1e-9);
            EXPECT_NEAR(button->frame().size.width, width, 1e-9);
            EXPECT_EQ(button->frame().origin.y, 0);
            EXPECT_EQ(button->frame().size.height, UITabBar::kContentHeight);
            EXPECT_EQ(classNames(button->subviews()), c.buttonSubviews);
            if (c.os >= 13) {
                auto content = button->effectView()->subviews();
                ASSERT_EQ(content.size(), 1u);
                EXPECT_EQ(content[0]->className(), "_UIVisualEffectContentView");
                EXPECT_EQ(classNames(content[0]->subviews()), classic);
            }
            auto image = button->imageView()->frame();
            auto label = button->label()->frame();
            EXPECT_DOUBLE_EQ(CGRectGetMidX(image), width / 2);
            EXPECT_DOUBLE_EQ(CGRectGetMidY(image), UITabBarButton::kImageCenterY + (i == 1 ? 6 : 0));
            if (i == 2) {
                EXPECT_GT(label.origin.y, 1e38);  // moved out of sight
            } else {
                // The label ends a fixed margin above the content height. The image must end above
                // the label, with 6.01 allowed for the image moved down by its insets.
                EXPECT_DOUBLE_EQ(CGRectGetMaxY(label), UITabBar::kContentHeight - UITabBarButton::kTitleBottomMargin);
                EXPECT_LT(CGRectGetMaxY(image), label.origin.y + 6.01);
                EXPECT_NEAR(CGRectGetMidX(label), width / 2, 0.5);
            }
        }
        // The selected button shows the tint, the others grey.
        EXPECT_TRUE(bar->buttons()[0]->isSelected());
        EXPECT_EQ(bar->buttons()[0]->label()->textColor(), bar->tintColor());
        EXPECT_EQ(bar->buttons()[1]->label()->textColor(), UIColor::systemGrayColor());
        // Hidden so the next case's window becomes the only visible one.
        window->setHidden(true);
    }
}

// A translucent bar leaves the child full screen and gives it a bottom inset of the content
// height. Once the bar is opaque and layout is run again directly, the child is shortened by the
// bar's height and gets no inset.
TEST_F(TabBarLayout, ContentSitsAboveAnOpaqueBarAndUnderATranslucentOne) {
    auto tabs = std::make_shared<UITabBarController>();
    auto child = std::make_shared<UIViewController>();
    tabs->setViewControllers({child});
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    const CGRect screen = window->bounds();
    EXPECT_EQ(child->view()->frame(), screen);
    EXPECT_EQ(tabs->barInsetsForChild(*child), UIEdgeInsetsMake(0, 0, UITabBar::kContentHeight, 0));
    tabs->tabBar()->setTranslucent(false);
    tabs->viewWillLayoutSubviews();
    EXPECT_EQ(child->view()->frame().size.height, screen.size.height - tabs->tabBar()->frame().size.height);
    EXPECT_EQ(tabs->barInsetsForChild(*child), UIEdgeInsetsZero);
    window->setHidden(true);
}

TEST_F(TabBarLayout, AReplacedBarIsLaidOutAtTheHeightItAsksFor) {
    // The replaced bar is laid out at the 60 points its sizeThatFits asks for, and its buttons are
    // rebuilt for both children, the second starting at half the width.
    struct TallBar : UITabBar {
        CGSize sizeThatFits(CGSize size) const override { return CGSizeMake(size.width, 60); }
    };
    auto tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({std::make_shared<UIViewController>(), std::make_shared<UIViewController>()});
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    tabs->setValue(Value(std::make_shared<TallBar>()), "tabBar");
    const CGRect screen = window->bounds();
    EXPECT_EQ(tabs->tabBar()->frame(), CGRectMake(0, screen.size.height - 60, screen.size.width, 60));
    EXPECT_EQ(tabs->tabBar()->buttons().size(), 2u);
    EXPECT_EQ(tabs->tabBar()->buttons()[1]->frame().origin.x, screen.size.width / 2);
    window->setHidden(true);
}

// An empty shadow image hides the hairline. A background image shows the background's image view
// and hides its effect view.
TEST_F(TabBarLayout, AnEmptyShadowImageHidesTheHairline) {
    auto bar = std::make_shared<UITabBar>(CGRectMake(0, 0, 375, 49));
    EXPECT_FALSE(bar->barBackground()->shadowView()->isHidden());
    bar->setShadowImage(std::make_shared<UIImage>());
    EXPECT_TRUE(bar->barBackground()->shadowView()->isHidden());
    bar->setBackgroundImage(imageOfSize(1, 1));
    EXPECT_FALSE(bar->barBackground()->imageView()->isHidden());
    EXPECT_TRUE(bar->barBackground()->effectView()->isHidden());
}

// A tab bar subclass with its own appearance proxy.
class BrandTabBar : public UITabBar {
    // Gives BrandTabBar a class object of its own, so an appearance proxy can be keyed to it.
    NS_CLASS(BrandTabBar, UITabBar)
};

// Proxies are cleared first and at the end. A bar takes proxy values when it enters a window. The
// subclass proxy's tint wins over UITabBar's, and a value the instance set itself wins over both,
// whether set through UIView or by key-value coding. The item proxy's selected title colour
// applies only to items without their own attributes.
TEST(TabBarAppearance, ProxiesApplyOnEnteringAWindowUnlessTheInstanceSetItsOwn) {
    UIAppearanceCustomizable::removeAllProxiesForTesting();
    auto red = UIColor::redColor(), green = UIColor::greenColor(), blue = UIColor::blueColor(),
         orange = UIColor::orangeColor(), purple = UIColor::purpleColor();
    UITabBar::appearance()->setTintColor(red);
    UITabBar::appearance()->setUnselectedItemTintColor(orange);
    UITabBar::appearance()->setBackgroundColor(purple);
    UIAppearanceProxyFor<UITabBar>(BrandTabBar::classObject())->setTintColor(green);
    UITabBarItem::appearance()->setTitleTextAttributes({{NSForegroundColorAttributeName, Value(purple)}},
                                                       UIControlStateSelected);

    struct Case {
        const char* name;
        std::function<std::shared_ptr<UITabBar>()> make;
        UIColorPtr tint;
        UIColorPtr unselected;
    };
    const Case cases[] = {
        {"plain bar", [] { return std::make_shared<UITabBar>(); }, red, orange},
        {"subclass proxy wins", [] { return std::static_pointer_cast<UITabBar>(std::make_shared<BrandTabBar>()); },
         green, orange},
        {"own value wins",
         [&] {
             auto bar = std::static_pointer_cast<UITabBar>(std::make_shared<BrandTabBar>());
             bar->setTintColor(blue);
             return bar;
         },
         blue, orange},
        // Set through the view's type, or by key-value coding as a nib sets it: still the bar's own.
        {"own value through the view's type",
         [&] {
             auto bar = std::make_shared<UITabBar>();
             static_cast<UIView&>(*bar).setTintColor(blue);
             return bar;
         },
         blue, orange},
        {"own value by key-value coding",
         [&] {
             auto bar = std::make_shared<UITabBar>();
             bar->setValue(Value(blue), "tintColor");
             return bar;
         },
         blue, orange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bar = c.make();
        auto mine = std::make_shared<UITabBarItem>("Mine", nullptr, 0);
        mine->setTitleTextAttributes({{NSForegroundColorAttributeName, Value(green)}}, UIControlStateSelected);
        auto plain = std::make_shared<UITabBarItem>("Plain", nullptr, 1);
        bar->setItems({mine, plain});
        bar->setSelectedItem(plain);
        // Before the bar enters a window, no proxy value has reached the selected label.
        EXPECT_NE(bar->buttons()[1]->label()->textColor(), purple);  // not in a window yet

        auto window = std::make_shared<UIWindow>();
        window->addSubview(bar);
        EXPECT_EQ(bar->tintColor(), c.tint);
        EXPECT_EQ(bar->unselectedItemTintColor(), c.unselected);
        EXPECT_EQ(bar->backgroundColor(), purple);
        EXPECT_EQ(bar->buttons()[1]->label()->textColor(), purple);  // item proxy, selected state
        // An unselected label falls back to the bar's unselected item tint.
        EXPECT_EQ(bar->buttons()[0]->label()->textColor(), c.unselected);  // normal state: the bar's colour
        bar->setSelectedItem(mine);
        EXPECT_EQ(bar->buttons()[0]->label()->textColor(), green);  // the item's own attributes
        // The unselected button's image is tinted with the same unselected item colour.
        EXPECT_EQ(bar->buttons()[1]->imageView()->tintColor(), c.unselected);
    }
    UIAppearanceCustomizable::removeAllProxiesForTesting();
}

}  // namespace
