/*
 * Tests a navigation controller's bar: its layout, which back button it shows and what that button
 * says, bar button items, the interactive pop gesture, and how appearance settings take
 * precedence. The fixture sets the reported system version to 15 and builds a key window holding
 * the navigation controller with root A. It then clears the log so each test sees only its own
 * lifecycle events. Table-driven tests call TearDown and then SetUp for every case, so each case
 * gets a fresh hierarchy, no appearance proxies and the default version. Time comes from
 * ManualClock, so a transition ends only when a test advances the clock past kTransitionDuration.
 */
#include "ControllerLogging.h"

#include <platform_uikit/NSAttributedString.h>
#include <platform_uikit/UIFont.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UITouchInjection.h>
#include <platform_uikit/UIWindow.h>

#include <platform_foundation/NSProcessInfo.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace controller_test;

// A navigation controller in a key window (375 × 812 at scale 3) with root A.
class NavigationBarFixture : public HookedSlots {
public:
    void SetUp() override {
        HookedSlots::SetUp();
        // The version is set before any bar exists, because the bar's look depends on it: from 13
        // on, appearance objects decide it.
        NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{15, 0, 0});
        a = make("A", log);
        a->navigationItem()->setTitle("Inbox");
        navigation = UINavigationController::withRootViewController(a);
        window = std::make_shared<UIWindow>();
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        // Building and showing the hierarchy makes A appear and log its events; clearing here
        // makes every expected log start empty.
        log.clear();
    }
    // Undoes SetUp in reverse. Removing the proxies keeps a proxy that one test or case sets from
    // reaching the next, and the version override goes back to none.
    void TearDown() override {
        window->setHidden(true);
        UIAppearanceCustomizable::removeAllProxiesForTesting();
        NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
        HookedSlots::TearDown();
    }
    // B is pushed with the flag off, and the log is cleared afterwards. Tests then compare only
    // the events their own actions cause.
    std::shared_ptr<LoggingController> pushB() {
        auto b = make("B", log);
        b->navigationItem()->setTitle("Message");
        navigation->pushViewController(b, false);
        log.clear();
        return b;
    }
    // Converting to a nil view gives window coordinates, which is what touch injection takes. The
    // midpoint is the tap location.
    static CGPoint centreInWindow(const UIViewPtr& view) {
        CGRect f = view->convertRectToView(view->bounds(), nullptr);
        return CGPointMake(CGRectGetMidX(f), CGRectGetMidY(f));
    }
    // A finger from the left edge to x, in steps of `stepSeconds` on the manual clock.
    void swipe(double toX, double stepSeconds) {
        // x = 4 puts the touch at the screen's left edge, where a screen-edge pan starts. y = 400
        // is mid-screen, away from the bar.
        auto touch = UITouchInjection::touchDown(CGPointMake(4, 400));
        // The i-th move goes to 4 + (toX − 4)·i/10. For toX = 250 that is 28.6, 53.2, … 250. The
        // whole swipe lasts 10 × stepSeconds, for example 0.5 s at 0.05 or 0.1 s at 0.01.
        for (int i = 1; i <= 10; ++i) {
            ManualClock::advance(stepSeconds);
            UITouchInjection::touchMove(touch, CGPointMake(4 + (toX - 4) * i / 10, 400));
        }
        // The lift is at the same x as the last move, so it adds no distance or speed.
        UITouchInjection::touchUp(touch, CGPointMake(toX, 400));
    }

    std::shared_ptr<LoggingController> a;
    std::shared_ptr<UINavigationController> navigation;
    UIWindowPtr window;
};

// y = 44 is the status bar's height on this 812-point screen.
TEST_F(NavigationBarFixture, BarSitsBelowTheStatusBarWithItsBackgroundAndHairline) {
    auto bar = navigation->navigationBar();
    EXPECT_EQ(bar->frame(), CGRectMake(0, 44, 375, UINavigationBar::kHeight));
    EXPECT_EQ(bar->subviews().front()->className(), "_UIBarBackground");
    // The background starts 44 points above the bar so that it covers the status bar too, 88
    // points in all.
    EXPECT_EQ(bar->barBackground()->frame(), CGRectMake(0, -44, 375, 88));
    auto shadow = bar->barBackground()->shadowView();
    EXPECT_EQ(shadow->className(), "_UIBarBackgroundShadowView");
    // The hairline sits at the background's bottom edge. Its height, 1/3 point, is one pixel at
    // scale 3.
    EXPECT_DOUBLE_EQ(shadow->frame().origin.y, 88);
    EXPECT_DOUBLE_EQ(shadow->frame().size.height, 1.0 / 3);
    EXPECT_EQ(bar->titleLabel()->text(), "Inbox");
    // 187.5 is half of 375: the title is centred on the bar.
    EXPECT_NEAR(CGRectGetMidX(bar->titleLabel()->frame()), 187.5, 0.5);
    EXPECT_EQ(bar->backButton(), nullptr);
    // Translucent: the content reaches under the bar, whose height grows the child's safe area.
    EXPECT_EQ(a->view()->frame(), window->bounds());
    EXPECT_EQ(navigation->barInsetsForChild(*a), UIEdgeInsetsMake(UINavigationBar::kHeight, 0, 0, 0));

    // viewWillLayoutSubviews is called directly so that the child's frame is worked out again for
    // the opaque bar.
    bar->setTranslucent(false);
    navigation->viewWillLayoutSubviews();
    // With an opaque bar the child starts under it: y = 88, height 812 − 88 = 724. No inset is
    // left because nothing lies under the bar.
    EXPECT_EQ(a->view()->frame(), CGRectMake(0, 88, 375, 812 - 88));
    EXPECT_EQ(navigation->barInsetsForChild(*a), UIEdgeInsetsZero);

    // A hidden bar gives the child the whole window again, with zero insets.
    navigation->setNavigationBarHidden(true);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(a->view()->frame(), window->bounds());
    EXPECT_EQ(navigation->barInsetsForChild(*a), UIEdgeInsetsZero);
    navigation->setNavigationBarHidden(false);
    EXPECT_FALSE(bar->isHidden());
}

TEST_F(NavigationBarFixture, BackButtonTitleAndVisibility) {
    struct Case {
        const char* name;
        std::function<void(UINavigationItem& below, UINavigationItem& top)> setUp;
        // An empty optional means the case expects no back button at all.
        std::optional<std::string> back;  // nothing: no back button
    };
    // A plain item with only a title: it has no target and no handler.
    auto item = [](const char* title) { return UIBarButtonItem::withTitle(title, UIBarButtonItemStylePlain, nullptr, "", nullptr); };
    const Case cases[] = {
        {"the title below", [](UINavigationItem&, UINavigationItem&) {}, "Inbox"},
        {"the back item below", [&](UINavigationItem& below, UINavigationItem&) { below.setBackBarButtonItem(item("Mail")); },
         "Mail"},
        {"no title below", [](UINavigationItem& below, UINavigationItem&) { below.setTitle(std::nullopt); }, "Back"},
        {"hidden", [](UINavigationItem&, UINavigationItem& top) { top.setHidesBackButton(true); }, std::nullopt},
        {"left items replace it", [&](UINavigationItem&, UINavigationItem& top) { top.setLeftBarButtonItem(item("Close")); },
         std::nullopt},
        {"left items supplement it",
         [&](UINavigationItem&, UINavigationItem& top) {
             top.setLeftBarButtonItem(item("Close"));
             top.setLeftItemsSupplementBackButton(true);
         },
         "Inbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case changes A's or B's item, so each one is rebuilt from scratch.
        TearDown();
        SetUp();
        auto b = pushB();
        // The changes come after the push, so the bar has to take up edits to items it already
        // shows.
        c.setUp(*a->navigationItem(), *b->navigationItem());
        auto bar = navigation->navigationBar();
        EXPECT_EQ(bar->titleLabel()->text(), "Message");
        auto back = bar->backButton();
        if (!c.back) {
            EXPECT_EQ(back, nullptr);
            continue;
        }
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->className(), "_UIButtonBarButton");
        EXPECT_EQ(back->titleForState(UIControlStateNormal), c.back);
        // Each shown back button starts at the edge margin and ends before the title, within a
        // 0.01 rounding tolerance.
        EXPECT_EQ(back->frame().origin.x, UINavigationBar::kEdgeMargin);
        EXPECT_LT(CGRectGetMaxX(back->frame()), bar->titleLabel()->frame().origin.x + 0.01);
    }
}

// A back title that would push the title off the bar's centre gives way to "Back", then to the
// arrow alone; the title keeps its whole width.
TEST_F(NavigationBarFixture, ABackTitleThatDoesNotFitShortens) {
    const struct {
        const char* below;
        const char* top;
        const char* back;
    } cases[] = {
        {"Inbox", "Message", "Inbox"},
        {"A Very Long Mailbox Name Indeed", "Message", "Back"},
        {"A Very Long Mailbox Name Indeed", "A Message With A Long Subject", "\u2039"},
    };
    for (const auto& c : cases) {
        // The expected back title doubles as the trace label.
        SCOPED_TRACE(c.back);
        TearDown();
        SetUp();
        // A's title is set before the push so it is in place when B arrives. B's title replaces
        // the "Message" that pushB set.
        a->navigationItem()->setTitle(c.below);
        auto b = pushB();
        b->navigationItem()->setTitle(c.top);
        auto bar = navigation->navigationBar();
        // Layout is forced here because that is where the back title gets shortened.
        bar->layoutIfNeeded();
        auto back = bar->backButton();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->titleForState(UIControlStateNormal), c.back);
        const CGRect title = bar->titleLabel()->frame();
        // The title keeps its fitting width, so the back button is the one that gives way.
        EXPECT_EQ(title.size.width, bar->titleLabel()->sizeThatFits(CGSizeZero).width);
        EXPECT_LT(CGRectGetMaxX(back->frame()), title.origin.x + 0.01);
    }
}

TEST_F(NavigationBarFixture, TappingTheBackButtonPops) {
    auto b = pushB();
    UITouchInjection::tap(centreInWindow(navigation->navigationBar()->backButton()));
    // Right after the tap, only the will-phase and B's willMove have run. The did-phase waits for
    // the transition to finish.
    EXPECT_EQ(log, (Log{"B willMove nil", "B viewWillDisappear:1", "hook viewWillDisappear: B", "A viewWillAppear:1",
                        "hook viewWillAppear: A"}));
    // Advancing 1.1× the duration makes sure the pop's end has passed.
    ManualClock::advance(UINavigationController::kTransitionDuration * 1.1);
    EXPECT_EQ(navigation->topViewController(), a);
    EXPECT_EQ(navigation->navigationBar()->titleLabel()->text(), "Inbox");
    EXPECT_EQ(navigation->navigationBar()->backButton(), nullptr);
    EXPECT_TRUE(a->isAppeared());
}

TEST_F(NavigationBarFixture, BarButtonItemsShowTheirViewsAndSendTheirActions) {
    int tapped = 0;
    auto target = std::make_shared<NSObject>();
    auto done = UIBarButtonItem::withTitle("Done", UIBarButtonItemStyleDone, target, "done:",
                                           [&](UIBarButtonItem&) { ++tapped; });
    auto custom = std::make_shared<UIView>(CGRectMake(0, 0, 30, 30));
    auto customItem = UIBarButtonItem::withCustomView(custom);
    // The view of an item with a title is made only when a bar shows the item. A custom item's
    // view is its custom view from the start.
    EXPECT_TRUE(done->valueForKey("_view").isNull());  // no bar showed it yet
    EXPECT_EQ(customItem->valueForKey("_view").objectAs<UIView>(), custom);

    // A is the top controller, so its right items go straight into the bar's content view.
    a->navigationItem()->setRightBarButtonItems({done, customItem});
    auto button = done->valueForKey("_view").objectAs<_UIButtonBarButton>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->superview(), navigation->navigationBar()->contentView());
    EXPECT_EQ(button->titleForState(UIControlStateNormal), "Done");
    // The first right item sits against the right margin, and the next one is placed to its left.
    EXPECT_DOUBLE_EQ(CGRectGetMaxX(button->frame()), 375 - UINavigationBar::kEdgeMargin);
    EXPECT_LT(CGRectGetMaxX(custom->frame()), button->frame().origin.x);
    // The custom view is centred vertically in the bar.
    EXPECT_DOUBLE_EQ(CGRectGetMidY(custom->frame()), UINavigationBar::kHeight / 2);

    UITouchInjection::tap(centreInWindow(button));
    EXPECT_EQ(tapped, 1);
    // A disabled item ignores taps, so the count stays at 1.
    done->setEnabled(false);
    UITouchInjection::tap(centreInWindow(button));
    EXPECT_EQ(tapped, 1);
    done->setEnabled(true);
    target.reset();  // the target went away: the action is not sent
    done->sendAction();
    EXPECT_EQ(tapped, 1);

    // Clearing the right item takes its button out of the bar.
    a->navigationItem()->setRightBarButtonItem(nullptr);
    EXPECT_EQ(button->superview(), nullptr);
}

TEST_F(NavigationBarFixture, InteractivePopBeginsOnlyWithTwoControllers) {
    struct Case {
        const char* name;
        bool push;
        std::function<void(NavigationBarFixture&)> setUp;
        double toX;
        double step;
        Log expected;
        const char* top;
    };
    struct Refusing : UIGestureRecognizerDelegate {
        bool gestureRecognizerShouldBegin(UIGestureRecognizer&) override { return false; }
    };
    // Static, so the lambda in the case table can reach it without capturing anything, and the
    // same instance serves every case.
    static auto refusing = std::make_shared<Refusing>();
    const Log willPop = {"B viewWillDisappear:1", "hook viewWillDisappear: B", "A viewWillAppear:1",
                         "hook viewWillAppear: A"};
    // Appends rest to a copy of first. It builds each expected log from the shared will-phase.
    auto then = [](Log first, const Log& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    // "past half" ends at 250, beyond 187.5. "flung" covers 116 points in 0.1 s. "short and slow"
    // covers 96 points in 0.5 s, and its log shows the will-phase reversed before the did-phase.
    const Case cases[] = {
        {"one controller", false, nullptr, 300, 0.02, {}, "A"},
        {"past half", true, nullptr, 250, 0.05,
         then(willPop, {"|", "B willMove nil", "B viewDidDisappear:1", "hook viewDidDisappear: B", "A viewDidAppear:1",
                        "hook viewDidAppear: A", "B didMove nil"}),
         "A"},
        {"flung", true, nullptr, 120, 0.01,
         then(willPop, {"|", "B willMove nil", "B viewDidDisappear:1", "hook viewDidDisappear: B", "A viewDidAppear:1",
                        "hook viewDidAppear: A", "B didMove nil"}),
         "A"},
        {"short and slow: the top comes back", true, nullptr, 100, 0.05,
         then(willPop, {"|", "A viewWillDisappear:1", "hook viewWillDisappear: A", "B viewWillAppear:1",
                        "hook viewWillAppear: B", "A viewDidDisappear:1", "hook viewDidDisappear: A",
                        "B viewDidAppear:1", "hook viewDidAppear: B"}),
         "B"},
        {"disabled", true, [](NavigationBarFixture& f) { f.navigation->interactivePopGestureRecognizer()->setEnabled(false); },
         250, 0.05, {}, "B"},
        {"the delegate refuses", true,
         [](NavigationBarFixture& f) { f.navigation->interactivePopGestureRecognizer()->setDelegate(refusing); }, 250,
         0.05, {}, "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.push) pushB();
        if (c.setUp) c.setUp(*this);
        auto recognizer = navigation->interactivePopGestureRecognizer();
        EXPECT_EQ(recognizer->className(), "UIScreenEdgePanGestureRecognizer");
        swipe(c.toX, c.step);
        // "|" separates the events logged during the swipe from those logged after the clock
        // advance. It is added only when events are expected, so cases that expect nothing compare
        // with {}.
        if (!c.expected.empty()) log.push_back("|");
        ManualClock::advance(UINavigationController::kTransitionDuration * 1.1);
        EXPECT_EQ(log, c.expected);
        EXPECT_FALSE(navigation->isTransitioning());
        auto top = std::static_pointer_cast<LoggingController>(navigation->topViewController());
        EXPECT_EQ(top->name, c.top);
        EXPECT_TRUE(top->isAppeared());
        EXPECT_EQ(top->view()->frame(), window->bounds());
        EXPECT_EQ(navigation->navigationBar()->titleLabel()->text(), std::string(c.top) == "A" ? "Inbox" : "Message");
        auto shown = navigation->view()->subviews();
        // Exactly two subviews, with the top's view first: whether the pop finished or was
        // cancelled, no view from the other controller is left behind.
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0], top->view());
    }
}

TEST_F(NavigationBarFixture, AScrollEdgeAppearanceIsKeptAndComesFromTheProxy) {
    auto look = std::make_shared<UINavigationBarAppearance>();
    // A proxy value reaches a bar when the bar is added to a window.
    UINavigationBar::appearance()->setScrollEdgeAppearance(look);
    auto fromProxy = std::make_shared<UINavigationBar>(CGRectMake(0, 0, 375, 44));
    auto own = std::make_shared<UINavigationBar>(CGRectMake(0, 0, 375, 44));
    // A copy, so `own` holds an object distinct from the proxy's and the check shows the bar kept
    // its own.
    auto mine = look->copy();
    own->setScrollEdgeAppearance(mine);
    window->addSubview(fromProxy);
    window->addSubview(own);
    EXPECT_EQ(fromProxy->scrollEdgeAppearance(), look);
    EXPECT_EQ(own->scrollEdgeAppearance(), mine);
    // A bar that never joins a window gets nothing from the proxy.
    EXPECT_EQ(std::make_shared<UINavigationBar>()->scrollEdgeAppearance(), nullptr);
}

TEST_F(NavigationBarFixture, TitleAttributesTintsAndAppearancePrecedence) {
    auto red = UIColor::redColor(), green = UIColor::greenColor(), blue = UIColor::blueColor();
    auto font = UIFont::systemFontOfSize(20);
    UINavigationBar::appearance()->setTintColor(red);
    UINavigationBar::appearance()->setTitleTextAttributes({{NSForegroundColorAttributeName, Value(green)}});
    UINavigationBar::appearance()->setBarTintColor(blue);

    // Applies the bar's own settings before adding it to the window, where the proxy is applied.
    // The test therefore checks that own settings survive the proxy.
    auto fresh = [&](std::function<void(UINavigationBar&)> own) {
        auto bar = std::make_shared<UINavigationBar>(CGRectMake(0, 0, 375, 44));
        bar->setItems({std::make_shared<UINavigationItem>("Title")});
        if (own) own(*bar);
        window->addSubview(bar);
        return bar;
    };
    auto plain = fresh(nullptr);
    EXPECT_EQ(plain->tintColor(), red);
    EXPECT_EQ(plain->titleLabel()->textColor(), green);
    EXPECT_EQ(plain->barBackground()->backgroundColor(), blue);

    auto own = fresh([&](UINavigationBar& bar) {
        bar.setTintColor(blue);
        bar.setTitleTextAttributes({{NSFontAttributeName, Value(font)}});
    });
    EXPECT_EQ(own->tintColor(), blue);
    EXPECT_EQ(own->titleLabel()->font(), font);
    // Own title attributes that set only a font still lose the proxy's green colour.
    EXPECT_NE(own->titleLabel()->textColor(), green);  // its own attributes replace the proxy's whole

    // A tint set through the view's type, or by key-value coding as a nib sets it, is the bar's own too.
    const std::pair<const char*, std::function<void(UINavigationBar&)>> otherWays[] = {
        {"through the view's type", [&](UINavigationBar& bar) { static_cast<UIView&>(bar).setTintColor(blue); }},
        {"by key-value coding", [&](UINavigationBar& bar) { bar.setValue(Value(blue), "tintColor"); }},
    };
    for (const auto& [how, set] : otherWays) {
        SCOPED_TRACE(how);
        EXPECT_EQ(fresh(set)->tintColor(), blue);
    }

    // From 13 the standard appearance decides the background, hairline and title; the top item's wins.
    auto look = std::make_shared<UINavigationBarAppearance>();
    look->configureWithOpaqueBackground();
    look->setBackgroundColor(green);
    look->setShadowColor(UIColor::clearColor());
    look->setTitleTextAttributes({{NSForegroundColorAttributeName, Value(red)}});
    // At version 15, the standard appearance overrides the bar tint, hairline and title colour. An
    // opaque background also makes the bar non-translucent.
    plain->setStandardAppearance(look);
    EXPECT_EQ(plain->barBackground()->backgroundColor(), green);
    EXPECT_TRUE(plain->barBackground()->shadowView()->isHidden());
    EXPECT_EQ(plain->titleLabel()->textColor(), red);
    EXPECT_FALSE(plain->isTranslucent());
    auto itemLook = look->copy();
    itemLook->setBackgroundColor(blue);
    // The top item's standard appearance beats the bar's own.
    plain->topItem()->setStandardAppearance(itemLook);
    EXPECT_EQ(plain->barBackground()->backgroundColor(), blue);

    // Before 13 appearances are not consulted.
    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{12, 0, 0});
    plain->setBarTintColor(red);
    EXPECT_EQ(plain->barBackground()->backgroundColor(), red);
    EXPECT_FALSE(plain->barBackground()->shadowView()->isHidden());
    EXPECT_TRUE(plain->isTranslucent());

    // An empty shadow image hides the hairline; a background image replaces the blur.
    plain->setShadowImage(std::make_shared<UIImage>());
    EXPECT_TRUE(plain->barBackground()->shadowView()->isHidden());
}

}  // namespace
