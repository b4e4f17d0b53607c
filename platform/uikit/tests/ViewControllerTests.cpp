/*
 * Tests lazy view loading, appearance transitions, containment, navigation stack changes and
 * window roots by comparing an ordered log of callback strings against expected tables.
 * Controllers made with `make` add "<name> <slot>" entries to a shared log. In the `HookedSlots`
 * tests, the expected tables show a "hook <slot> <name>" entry right after each of those, so the
 * tables interleave the two. Navigation transitions run on a `ManualClock` that the tests advance
 * by hand, and "|" in a log marks where a transition's time ran out. Most tests are table-driven,
 * with `SCOPED_TRACE` naming the failing case and the log cleared between cases.
 */
#include "ControllerLogging.h"

#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UITabBarController.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIViewAnimationActivity.h>
#include <platform_uikit/UIViewController.h>
#include <platform_uikit/UIWindow.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace controller_test;

// The view is made on first access through loadView and then viewDidLoad, and later accesses
// return the same pointer. Each appearance call carries its animated flag, which the log prints as
// 1 or 0.
TEST_F(HookedSlots, LazyViewLoadsOnceAndEachSlotMeetsTheHookOnce) {
    auto a = make("A", log);
    EXPECT_FALSE(a->isViewLoaded());
    const UIViewPtr view = a->view();
    ASSERT_TRUE(view);
    EXPECT_EQ(a->view(), view);
    // A view made by the default loadView takes the main screen's bounds as its frame.
    EXPECT_EQ(view->frame(), UIScreen::mainScreen()->bounds());
    // The view's next responder is its own controller, which puts the controller in the event
    // chain above the view.
    EXPECT_EQ(view->nextResponder().get(), a.get());
    // The first transition is animated and the second is not, which the expected log shows as ":1"
    // and ":0".
    a->beginAppearanceTransition(true, true);
    a->endAppearanceTransition();
    a->beginAppearanceTransition(false, false);
    a->endAppearanceTransition();
    EXPECT_EQ(log, (Log{"A loadView", "hook loadView A", "A viewDidLoad", "hook viewDidLoad A", "A viewWillAppear:1",
                        "hook viewWillAppear: A", "A viewDidAppear:1", "hook viewDidAppear: A", "A viewWillDisappear:0",
                        "hook viewWillDisappear: A", "A viewDidDisappear:0", "hook viewDidDisappear: A"}));

    // A controller without overrides reaches the same slots.
    auto plain = std::make_shared<UIViewController>();
    // Counting entries before the load lets the check show that a plain controller adds nothing to
    // the log while still loading its view.
    int before = static_cast<int>(log.size());
    plain->loadViewIfNeeded();
    EXPECT_TRUE(plain->isViewLoaded());
    EXPECT_EQ(static_cast<int>(log.size()), before);  // hooks record named controllers only
}

// Two begins toward the same state and two ends still give one will and one did per controller.
// Appearance reaches a child only when the child's view is in the parent's view tree.
TEST_F(HookedSlots, RepeatedTransitionsTowardTheSameStateAreHeardOnce) {
    auto parent = make("P", log);
    auto shown = make("C", log);
    auto hidden = make("H", log);
    parent->addChildViewController(shown);
    parent->addChildViewController(hidden);
    parent->view()->addSubview(shown->view());
    hidden->loadViewIfNeeded();  // loaded, but its view is not in the parent's tree
    // Clearing the log drops the load entries, so the expected table holds only the transition.
    log.clear();

    parent->beginAppearanceTransition(true, false);
    parent->beginAppearanceTransition(true, false);
    parent->endAppearanceTransition();
    parent->endAppearanceTransition();
    EXPECT_TRUE(parent->isAppeared());
    EXPECT_TRUE(shown->isAppeared());
    EXPECT_FALSE(hidden->isAppeared());
    // The parent's will comes before the child's will, and the parent's did before the child's
    // did, so the parent leads at each phase.
    EXPECT_EQ(log, (Log{"P viewWillAppear:0", "hook viewWillAppear: P", "C viewWillAppear:0", "hook viewWillAppear: C",
                        "P viewDidAppear:0", "hook viewDidAppear: P", "C viewDidAppear:0", "hook viewDidAppear: C"}));
}

// A container whose appearance calls let go of it (a handler that gives the window a new root)
// lives to the end of its own transition, which still reads its list and children.
TEST(ViewController, AContainerLetGoDuringItsTransitionLivesToItsEnd) {
    // `Handing` runs its handler at most once. `std::exchange` empties the member before the call,
    // so an appearance call made from inside the handler finds nothing to run.
    struct Handing : UIViewController {
        std::function<void()> handler;
        void viewDidAppear(bool animated) override {
            // The base call runs before the handler, so the controller's appearance state is
            // already updated when the handler replaces the root.
            UIViewController::viewDidAppear(animated);
            if (auto once = std::exchange(handler, nullptr)) once();
        }
        void viewDidDisappear(bool animated) override {
            UIViewController::viewDidDisappear(animated);
            if (auto once = std::exchange(handler, nullptr)) once();
        }
    };
    // Each case supplies a container that is kept only by the window as root; `container` is a
    // weak reference that watches when it goes.
    struct Case {
        const char* name;
        // Makes the container the window's root, gives `handing` the handler, and returns the change.
        std::function<std::function<void()>(UIWindow&, std::shared_ptr<Handing>&, std::weak_ptr<UIViewController>&)> build;
    };
    // In the tab case the handing controller disappears and runs its handler from
    // viewDidDisappear; in the push case it appears and runs it from viewDidAppear.
    const Case cases[] = {
        {"a tab switch away from the handing controller",
         [](UIWindow& window, std::shared_ptr<Handing>& handing, std::weak_ptr<UIViewController>& container) {
             auto tabs = std::make_shared<UITabBarController>();
             tabs->setViewControllers({handing, std::make_shared<UIViewController>()}, false);
             window.setRootViewController(tabs);
             container = tabs;
             // The lambda captures a raw pointer, so it does not own the tab controller, and the
             // window's root stays its only owner.
             return std::function<void()>([raw = tabs.get()] { raw->setSelectedIndex(1); });
         }},
        {"a push of the handing controller",
         [](UIWindow& window, std::shared_ptr<Handing>& handing, std::weak_ptr<UIViewController>& container) {
             auto navigation = UINavigationController::withRootViewController(std::make_shared<UIViewController>());
             window.setRootViewController(navigation);
             container = navigation;
             // The lambda keeps `handing` alive after the test resets its own pointer, until the
             // push hands it to the stack.
             return std::function<void()>([raw = navigation.get(), handing] { raw->pushViewController(handing, false); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock::Scope clock;
        UIApplication::sharedApplication()->resetForTesting();
        // A 375 by 812 window is made key and visible, so the root's appearance calls actually
        // run.
        auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
        window->makeKeyAndVisible();
        auto handing = std::make_shared<Handing>();
        std::weak_ptr<UIViewController> container;
        auto change = c.build(*window, handing, container);
        bool aliveInHandler = false;
        // The handler drops the window's reference to the container in the middle of that
        // container's transition. `aliveInHandler` records whether the container still exists
        // right after that.
        handing->handler = [&] {
            window->setRootViewController(std::make_shared<UIViewController>());
            aliveInHandler = !container.expired();
        };
        // After this reset the test owns `handing` only through the container's list or the change
        // lambda.
        handing.reset();
        change();
        EXPECT_TRUE(aliveInHandler) << "the container lived through its transition";
        EXPECT_TRUE(container.expired()) << "and went at its end";
        // Hiding the window ends this case's display before the next case builds a new window.
        window->setHidden(true);
    }
}

// Each misuse throws an `NSException` with the named kind, and the containment set up before the
// cases is unchanged afterwards.
TEST(ViewController, MisuseRaisesAClearError) {
    Log log;
    // `NoView` overrides loadView to set no view, so asking for its view raises an internal
    // inconsistency.
    struct NoView : UIViewController {
        void loadView() override {}
    };
    // `AsksWhileLoading` asks for its view from inside loadView, a re-entry that raises rather
    // than recursing.
    struct AsksWhileLoading : UIViewController {
        void loadView() override { (void)view(); }
    };
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* exception;
    };
    auto parent = make("P", log);
    auto child = make("C", log);
    parent->addChildViewController(child);
    // The cases cover two load failures and three invalid children: the parent itself, a child's
    // own parent (a cycle), and null.
    const Case cases[] = {
        {"loadView sets no view", [] { (void)std::make_shared<NoView>()->view(); }, NSInternalInconsistencyException},
        {"view asked while loading", [] { (void)std::make_shared<AsksWhileLoading>()->view(); },
         NSInternalInconsistencyException},
        {"itself as child", [&] { parent->addChildViewController(parent); }, NSInvalidArgumentException},
        {"parent as child", [&] { child->addChildViewController(parent); }, NSInvalidArgumentException},
        {"nil child", [&] { parent->addChildViewController(nullptr); }, NSInvalidArgumentException},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            // This line is reached only if `run` returned normally, which counts as a failure.
            ADD_FAILURE() << "no exception";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), c.exception);
        }
    }
    // The failed calls changed nothing.
    EXPECT_EQ(parent->childViewControllers(), std::vector<UIViewControllerPtr>{child});
    EXPECT_EQ(child->parentViewController(), parent);
    EXPECT_EQ(parent->parentViewController(), nullptr);
    // A failed load can be retried once the controller can make its view.
    auto noView = std::make_shared<NoView>();
    // After a failed load, `setView` supplies a view directly, and the controller then reports its
    // view as loaded.
    EXPECT_THROW((void)noView->view(), NSException);
    noView->setView(std::make_shared<UIView>());
    EXPECT_TRUE(noView->isViewLoaded());
}

TEST(ViewController, ContainmentCallsWillAndDidMoveAndTracksTheParent) {
    Log log;
    auto first = make("P1", log);
    auto second = make("P2", log);
    auto child = make("C", log);

    first->addChildViewController(child);
    first->addChildViewController(child);  // already there: nothing
    // Without this explicit call the log would have no "C didMove P1", because adding a child does
    // not send didMove.
    child->didMoveToParentViewController(first.get());
    EXPECT_EQ(child->parentViewController(), first);
    EXPECT_EQ(child->nextResponder(), first);  // no view in a tree yet

    // Adding the child to a second parent takes it out of the first. The log shows "C willMove P2"
    // with no matching didMove, since nothing calls it.
    second->addChildViewController(child);  // moves over
    EXPECT_TRUE(first->childViewControllers().empty());
    EXPECT_EQ(second->childViewControllers(), std::vector<UIViewControllerPtr>{child});

    // `second->view()` loads P2 before `child->view()` loads C, which is the order the log
    // records.
    second->view()->addSubview(child->view());
    EXPECT_EQ(child->nextResponder(), second->view());

    // willMove(nil) is logged from this explicit call, and `removeFromParentViewController` then
    // logs didMove(nil).
    child->willMoveToParentViewController(nullptr);
    child->removeFromParentViewController();
    child->removeFromParentViewController();  // no parent: nothing
    EXPECT_EQ(child->parentViewController(), nullptr);
    EXPECT_TRUE(second->childViewControllers().empty());
    EXPECT_EQ(log, (Log{"C willMove P1", "C didMove P1", "C willMove P2", "P2 loadView", "P2 viewDidLoad", "C loadView",
                        "C viewDidLoad", "C willMove nil", "C didMove nil"}));

    // A parent that goes away leaves no dangling parent behind.
    auto orphan = make("O", log);
    {
        // `transient` is destroyed at the end of the block. The check after it shows the child
        // does not keep its parent alive and reports no parent once the parent is gone.
        auto transient = make("T", log);
        transient->addChildViewController(orphan);
    }
    EXPECT_EQ(orphan->parentViewController(), nullptr);
}

// `navigationItem` and `tabBarItem` are each made on first access and return the same object
// afterwards. `setTabBarItem` replaces the tab item.
TEST(ViewController, BarItemsAreMadeOnceAndTheNavigationControllerIsFoundUpTheParents) {
    Log log;
    auto controller = make("A", log);
    auto item = controller->navigationItem();
    EXPECT_EQ(controller->navigationItem(), item);
    item->setTitle("Files");
    EXPECT_EQ(controller->navigationItem()->title(), "Files");
    auto tab = controller->tabBarItem();
    EXPECT_EQ(controller->tabBarItem(), tab);
    // The tab item's title and tag, "Home" and 3, are read back below.
    controller->setTabBarItem(std::make_shared<UITabBarItem>("Home", nullptr, 3));
    EXPECT_EQ(controller->tabBarItem()->title(), "Home");
    EXPECT_EQ(controller->tabBarItem()->tag(), 3);

    EXPECT_EQ(controller->navigationController(), nullptr);
    // `withRootViewController` makes the controller a child of the new navigation controller.
    auto navigation = UINavigationController::withRootViewController(controller);
    auto grandchild = make("G", log);
    controller->addChildViewController(grandchild);
    EXPECT_EQ(controller->navigationController(), navigation);
    // The grandchild finds the navigation controller by walking up its parents: G to A to the
    // navigation controller.
    EXPECT_EQ(grandchild->navigationController(), navigation);
    // The navigation controller's own lookup gives null, so the search starts at the parent and
    // not at the controller itself.
    EXPECT_EQ(navigation->navigationController(), nullptr);
}

// The navigation controller's view is shown (loaded and appeared) before each case.
class NavigationSequence : public HookedSlots {
protected:
    // The controllers are pushed without animation while the navigation controller is hidden, so
    // their views stay unloaded. A non-animated appearance transition then shows it, and the log
    // is cleared so each table starts at the change.
    std::shared_ptr<UINavigationController> show(std::initializer_list<std::shared_ptr<LoggingController>> stack) {
        auto navigation = std::make_shared<UINavigationController>();
        for (const auto& c : stack) navigation->pushViewController(c, false);
        navigation->beginAppearanceTransition(true, false);
        navigation->endAppearanceTransition();
        log.clear();
        return navigation;
    }
    // Lets a transition run out, marking its end in the log with "|", and
    // checks that only the top controller's view is left, appeared.
    void runTransitionOut(UINavigationController& navigation) {
        // Advancing 0.9 then 0.2 of the duration (1.1 in total) straddles the end. Entries before
        // "|" happened at the start, and entries after it happened when the time ran out.
        ManualClock::advance(UINavigationController::kTransitionDuration * 0.9);
        log.push_back("|");
        ManualClock::advance(UINavigationController::kTransitionDuration * 0.2);
        EXPECT_FALSE(navigation.isTransitioning());
        auto top = navigation.topViewController();
        // The content (only the top's view), then the bar.
        auto shown = navigation.view()->subviews();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), navigation.navigationBar());
        shown.pop_back();
        // With no top controller, only the bar is left.
        ASSERT_EQ(shown.size(), top ? 1u : 0u);
        if (!top) return;
        EXPECT_EQ(shown[0], top->view());
        EXPECT_TRUE(top->isAppeared());
    }
    // The cast to `LoggingController` holds only because every stack in these tests is built from
    // controllers made by `make`.
    static std::vector<std::string> names(const UINavigationController& navigation) {
        std::vector<std::string> out;
        for (const auto& vc : navigation.viewControllers()) out.push_back(static_cast<LoggingController&>(*vc).name);
        return out;
    }
};

// In each animated case the disappearing and appearing will calls come before "|" and the did
// calls after it. The non-animated push makes every call before "|". In pop to root the middle
// controller B gets only containment calls.
TEST_F(NavigationSequence, PushAndPopCallbackTables) {
    struct Case {
        const char* name;
        bool animated;
        std::function<void(UINavigationController&, Log&)> change;
        Log expected;
        std::vector<std::string> stackAfter;
    };
    const Case cases[] = {
        {"push animated", true,
         [this](UINavigationController& n, Log& l) { n.pushViewController(make("B", l), true); },
         {"B willMove UINavigationController", "A viewWillDisappear:1", "hook viewWillDisappear: A", "B loadView",
          "hook loadView B", "B viewDidLoad", "hook viewDidLoad B", "B viewWillAppear:1", "hook viewWillAppear: B",
          "|", "A viewDidDisappear:1", "hook viewDidDisappear: A", "B viewDidAppear:1", "hook viewDidAppear: B",
          "B didMove UINavigationController"},
         {"A", "B"}},
        {"push", false, [this](UINavigationController& n, Log& l) { n.pushViewController(make("B", l), false); },
         {"B willMove UINavigationController", "A viewWillDisappear:0", "hook viewWillDisappear: A", "B loadView",
          "hook loadView B", "B viewDidLoad", "hook viewDidLoad B", "B viewWillAppear:0", "hook viewWillAppear: B",
          "A viewDidDisappear:0", "hook viewDidDisappear: A", "B viewDidAppear:0", "hook viewDidAppear: B",
          "B didMove UINavigationController", "|"},
         {"A", "B"}},
        {"pop animated", true, [](UINavigationController& n, Log&) { EXPECT_TRUE(n.popViewControllerAnimated(true)); },
         {"C willMove nil", "C viewWillDisappear:1", "hook viewWillDisappear: C", "B loadView", "hook loadView B",
          "B viewDidLoad", "hook viewDidLoad B", "B viewWillAppear:1",
          "hook viewWillAppear: B", "|", "C viewDidDisappear:1", "hook viewDidDisappear: C", "B viewDidAppear:1",
          "hook viewDidAppear: B", "C didMove nil"},
         {"A", "B"}},
        {"pop to root animated", true,
         [](UINavigationController& n, Log&) { EXPECT_EQ(n.popToRootViewControllerAnimated(true).size(), 2u); },
         {"B willMove nil", "C willMove nil", "C viewWillDisappear:1", "hook viewWillDisappear: C", "A loadView",
          "hook loadView A", "A viewDidLoad", "hook viewDidLoad A", "A viewWillAppear:1",
          "hook viewWillAppear: A", "|", "C viewDidDisappear:1", "hook viewDidDisappear: C", "A viewDidAppear:1",
          "hook viewDidAppear: A", "B didMove nil", "C didMove nil"},
         {"A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = make("A", log), b = make("B", log), c3 = make("C", log);
        // `rfind` at position 0 tests for a "push" prefix. Push cases start from the stack {A} and
        // pop cases from {A, B, C}.
        const bool pushCase = std::string(c.name).rfind("push", 0) == 0;
        auto navigation = pushCase ? show({a}) : show({a, b, c3});
        // Controllers pushed while hidden load their views when they first appear.
        c.change(*navigation, log);
        // The stack already shows the new order while the transition is still running.
        EXPECT_EQ(names(*navigation), c.stackAfter);  // at once, also while the transition runs
        runTransitionOut(*navigation);
        EXPECT_EQ(log, c.expected);
        log.clear();
    }
}

// Starting from {A, B} with animation: a new top not in the old stack behaves as a push, and a new
// top from below B behaves as a pop. An unchanged top gives only containment calls. An empty stack
// makes B disappear at once with nothing appearing.
TEST_F(NavigationSequence, ReplacingTheStackPushesOrPopsByWhereTheNewTopWas) {
    struct Case {
        const char* name;
        std::vector<std::string> stack;
        Log expected;
    };
    const Case cases[] = {
        {"new top",
         {"A", "B", "C"},
         {"C willMove UINavigationController", "B viewWillDisappear:1", "hook viewWillDisappear: B", "C loadView",
          "hook loadView C", "C viewDidLoad", "hook viewDidLoad C", "C viewWillAppear:1", "hook viewWillAppear: C", "|",
          "B viewDidDisappear:1", "hook viewDidDisappear: B", "C viewDidAppear:1", "hook viewDidAppear: C",
          "C didMove UINavigationController"}},
        {"top from below",
         {"A"},
         {"B willMove nil", "B viewWillDisappear:1", "hook viewWillDisappear: B", "A loadView", "hook loadView A",
          "A viewDidLoad", "hook viewDidLoad A", "A viewWillAppear:1", "hook viewWillAppear: A", "|",
          "B viewDidDisappear:1", "hook viewDidDisappear: B", "A viewDidAppear:1", "hook viewDidAppear: A",
          "B didMove nil"}},
        {"same top, new bottom",
         {"C", "B"},
         {"A willMove nil", "C willMove UINavigationController", "A didMove nil", "C didMove UINavigationController",
          "|"}},
        {"empty",
         {},
         {"A willMove nil", "B willMove nil", "B viewWillDisappear:1", "hook viewWillDisappear: B",
          "B viewDidDisappear:1", "hook viewDidDisappear: B", "A didMove nil", "B didMove nil", "|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::shared_ptr<LoggingController>> byName;
        for (const char* name : {"A", "B", "C"}) byName[name] = make(name, log);
        auto navigation = show({byName["A"], byName["B"]});
        std::vector<UIViewControllerPtr> stack;
        for (const auto& name : c.stack) stack.push_back(byName[name]);
        navigation->setViewControllers(stack, true);
        EXPECT_EQ(names(*navigation), c.stack);
        runTransitionOut(*navigation);
        EXPECT_EQ(log, c.expected);
        // The containment children follow the new stack, with the same count.
        EXPECT_EQ(navigation->childViewControllers().size(), c.stack.size());
        log.clear();
    }
}

// A second animated push made while the first is running first completes the first. B's did calls
// and didMove therefore come before C's willMove, all within one clock advance.
TEST_F(NavigationSequence, AChangeDuringATransitionFinishesItFirst) {
    auto a = make("A", log), b = make("B", log), c = make("C", log);
    auto navigation = show({a});
    // Preloading B and C keeps load entries out of the log, so the table shows only transition
    // calls.
    b->loadViewIfNeeded();
    c->loadViewIfNeeded();
    log.clear();
    navigation->pushViewController(b, true);
    navigation->pushViewController(c, true);
    ManualClock::advance(1);
    EXPECT_EQ(log, (Log{"B willMove UINavigationController", "A viewWillDisappear:1", "hook viewWillDisappear: A",
                        "B viewWillAppear:1", "hook viewWillAppear: B", "A viewDidDisappear:1",
                        "hook viewDidDisappear: A", "B viewDidAppear:1", "hook viewDidAppear: B",
                        "B didMove UINavigationController", "C willMove UINavigationController",
                        "B viewWillDisappear:1", "hook viewWillDisappear: B", "C viewWillAppear:1",
                        "hook viewWillAppear: C", "B viewDidDisappear:1", "hook viewDidDisappear: B",
                        "C viewDidAppear:1", "hook viewDidAppear: C", "C didMove UINavigationController"}));
    EXPECT_EQ(navigation->viewControllers(), (std::vector<UIViewControllerPtr>{a, b, c}));
}

// A transition ended before its time (its animations ended one by one, the main queue drained
// after each, as a host does for a key typed meanwhile) makes the calls of its end, in the same
// order, with the clock standing still; its time coming later changes nothing.
TEST_F(NavigationSequence, ATransitionEndedBeforeItsTimeMakesTheCallsOfItsEnd) {
    const struct {
        const char* name;
        std::function<void(UINavigationController&, Log&)> change;
    } cases[] = {
        {"push", [](UINavigationController& n, Log& l) { n.pushViewController(make("D", l), true); }},
        {"pop", [](UINavigationController& n, Log&) { n.popViewControllerAnimated(true); }},
        {"pop to root", [](UINavigationController& n, Log&) { n.popToRootViewControllerAnimated(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both arrays are indexed by `early`: index 0 is the normal run and index 1 the early end.
        Log calls[2];
        CGRect topFrame[2];
        for (bool early : {false, true}) {
            auto navigation = show({make("A", log), make("B", log), make("C", log)});
            c.change(*navigation, log);
            if (early) {
                // The loop repeats while `UIViewAnimationEndFirst` reports that it ended an
                // animation. The cap of 10 stops the test instead of looping if it never reports
                // none left.
                for (int ends = 0; UIViewAnimationEndFirst(); ++ends) {
                    ASSERT_LT(ends, 10);
                    // Advancing by zero lets queued work run without moving the clock, matching
                    // the drain after each ended animation.
                    ManualClock::advance(0);
                }
            } else {
                ManualClock::advance(1);
            }
            EXPECT_FALSE(navigation->isTransitioning());
            EXPECT_TRUE(navigation->topViewController()->isAppeared());
            // The presentation frame checks that an early end leaves the view where the full run
            // does.
            topFrame[early] = navigation->topViewController()->view()->layer()->presentationLayer()->frame();
            calls[early] = log;
            // Letting the time pass afterwards must add no entries, so the end's calls are not
            // made a second time.
            ManualClock::advance(1);
            EXPECT_EQ(log, calls[early]) << "nothing more when the time comes";
            log.clear();
        }
        EXPECT_FALSE(calls[0].empty());
        EXPECT_EQ(calls[1], calls[0]);
        EXPECT_EQ(topFrame[1], topFrame[0]);
    }
}

// On a navigation controller that was never shown, an animated push and pop finish at once with
// only containment calls and load no views.
TEST_F(NavigationSequence, AHiddenStackChangesWithoutAppearanceCalls) {
    auto a = make("A", log), b = make("B", log);
    auto navigation = UINavigationController::withRootViewController(a);
    navigation->pushViewController(b, true);
    // The pop returns the controller it removed.
    EXPECT_EQ(navigation->popViewControllerAnimated(true), b);
    EXPECT_FALSE(navigation->isTransitioning());
    EXPECT_EQ(log, (Log{"A willMove UINavigationController", "A didMove UINavigationController",
                        "B willMove UINavigationController", "B didMove UINavigationController", "B willMove nil",
                        "B didMove nil"}));
    EXPECT_FALSE(a->isViewLoaded());  // nothing showed it
    // Once shown, the root's view fills the navigation view.
    navigation->loadViewIfNeeded();
    ASSERT_EQ(navigation->view()->subviews().size(), 2u);  // the root's view, then the bar
    EXPECT_EQ(navigation->view()->subviews()[0], a->view());
    // The root's view is sized to the navigation view's bounds when it is put in.
    EXPECT_EQ(a->view()->frame(), navigation->view()->bounds());
}

// Invalid requests throw and leave the stack as it was. These are a duplicate push, a null push,
// popping to a non-member, a null in the list and a repeated member in the list.
TEST_F(NavigationSequence, BadStackRequestsRaiseOrAnswerNothing) {
    auto a = make("A", log), b = make("B", log), stranger = make("S", log);
    auto navigation = show({a, b});
    EXPECT_THROW(navigation->pushViewController(b, false), NSException);
    EXPECT_THROW(navigation->pushViewController(nullptr, false), NSException);
    EXPECT_THROW(navigation->popToViewController(stranger, false), NSException);
    EXPECT_THROW(navigation->setViewControllers({a, nullptr}, false), NSException);
    EXPECT_THROW(navigation->setViewControllers({a, stranger, a}, false), NSException);
    EXPECT_EQ(navigation->viewControllers(), (std::vector<UIViewControllerPtr>{a, b}));
    // Popping to the controller that is already on top removes nothing and returns an empty
    // vector.
    EXPECT_TRUE(navigation->popToViewController(b, false).empty());  // already on top
    EXPECT_EQ(navigation->popViewControllerAnimated(false), b);
    // With only the root left, a pop returns null and keeps the root.
    EXPECT_EQ(navigation->popViewControllerAnimated(false), nullptr);  // the root stays
    EXPECT_EQ(navigation->viewControllers(), std::vector<UIViewControllerPtr>{a});
    EXPECT_EQ(b->parentViewController(), nullptr);
    EXPECT_FALSE(b->isAppeared());
}

// A controller with a place on screen elsewhere is never taken into a stack: moved, it had two
// parents (the stack it came from still held it, and popping it there took it out of the new one)
// or its view left the window or presentation that shows it.
TEST_F(NavigationSequence, AControllerWithAPlaceElsewhereIsNeverPushed) {
    const struct {
        const char* where;
        // Gives `c` its place elsewhere; `keep` holds whatever gives it.
        std::function<void(const UIViewControllerPtr& c, std::vector<std::shared_ptr<NSObject>>& keep)> place;
        // Takes it away again, after which the push succeeds.
        std::function<void(const UIViewControllerPtr& c, std::vector<std::shared_ptr<NSObject>>& keep)> free;
    } cases[] = {
        {"in another navigation's stack",
         [&](const UIViewControllerPtr& c, auto& keep) {
             auto other = std::make_shared<UINavigationController>();
             other->pushViewController(make("R", log), false);
             other->pushViewController(c, false);
             keep.push_back(other);
         },
         [](const UIViewControllerPtr&, auto& keep) {
             // `keep[0]` is the other navigation controller, and X is its top, so this pop frees
             // X.
             std::static_pointer_cast<UINavigationController>(keep[0])->popViewControllerAnimated(false);
         }},
        {"a child of another container",
         [](const UIViewControllerPtr& c, auto& keep) {
             auto parent = std::make_shared<UIViewController>();
             parent->addChildViewController(c);
             keep.push_back(parent);
         },
         [](const UIViewControllerPtr& c, auto&) { c->removeFromParentViewController(); }},
        {"a window's root",
         [](const UIViewControllerPtr& c, auto& keep) {
             auto window = std::make_shared<UIWindow>();
             window->setRootViewController(c);
             // As a window's root, X has no parent (`parentBefore` is null), yet it is still
             // refused.
             keep.push_back(window);
         },
         [](const UIViewControllerPtr&, auto& keep) {
             std::static_pointer_cast<UIWindow>(keep[0])->setRootViewController(nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        auto a = make("A", log), x = make("X", log);
        auto navigation = show({a});
        std::vector<std::shared_ptr<NSObject>> keep;
        c.place(x, keep);
        // `parentBefore` holds the other container, or null in the window case, to show a failed
        // attempt moved nothing.
        const auto parentBefore = x->parentViewController();
        // Three routes are tried: a push, a list that adds X on top, and a list that has X alone.
        for (const auto& attempt : std::vector<std::function<void()>>{
                 [&] { navigation->pushViewController(x, false); },
                 [&] { navigation->setViewControllers({a, x}, false); },
                 [&] { navigation->setViewControllers({x}, false); },
             }) {
            try {
                attempt();
                ADD_FAILURE() << "no exception";
            } catch (const NSException& e) {
                EXPECT_EQ(e.name(), NSInvalidArgumentException);
            }
            EXPECT_EQ(navigation->viewControllers(), std::vector<UIViewControllerPtr>{a});
            EXPECT_EQ(x->parentViewController(), parentBefore);
            EXPECT_EQ(navigation->childViewControllers(), std::vector<UIViewControllerPtr>{a});
        }
        c.free(x, keep);
        navigation->pushViewController(x, false);
        EXPECT_EQ(navigation->viewControllers(), (std::vector<UIViewControllerPtr>{a, x}));
        EXPECT_EQ(x->parentViewController(), navigation);
    }
}

// A window's root appears when the window is shown. Replacing it swaps the controllers with
// non-animated calls, and hiding and showing the window repeats them. A navigation root passes
// them on to its top controller.
TEST_F(HookedSlots, WindowRootAppearsWhenShownAndOnReplacement) {
    struct Case {
        const char* name;
        std::function<void(UIWindow&, Log&)> change;
        Log expected;
    };
    const Case cases[] = {
        {"make key and visible",
         [](UIWindow& w, Log& l) {
             w.setRootViewController(make("A", l));
             w.makeKeyAndVisible();
         },
         {"A loadView", "hook loadView A", "A viewDidLoad", "hook viewDidLoad A", "A viewWillAppear:0",
          "hook viewWillAppear: A", "A viewDidAppear:0", "hook viewDidAppear: A"}},
        {"replace the root of a shown window",
         [](UIWindow& w, Log& l) {
             w.setRootViewController(make("A", l));
             w.makeKeyAndVisible();
             l.clear();
             // On a shown window, A's willDisappear comes before B loads, and A's didDisappear
             // before B's didAppear.
             w.setRootViewController(make("B", l));
         },
         {"A viewWillDisappear:0", "hook viewWillDisappear: A", "B loadView", "hook loadView B", "B viewDidLoad",
          "hook viewDidLoad B", "B viewWillAppear:0", "hook viewWillAppear: B", "A viewDidDisappear:0",
          "hook viewDidDisappear: A", "B viewDidAppear:0", "hook viewDidAppear: B"}},
        {"hide and show again",
         [](UIWindow& w, Log& l) {
             w.setRootViewController(make("A", l));
             w.makeKeyAndVisible();
             w.makeKeyAndVisible();  // already shown: nothing
             l.clear();
             w.setHidden(true);
             w.setHidden(false);
         },
         {"A viewWillDisappear:0", "hook viewWillDisappear: A", "A viewDidDisappear:0", "hook viewDidDisappear: A",
          "A viewWillAppear:0", "hook viewWillAppear: A", "A viewDidAppear:0", "hook viewDidAppear: A"}},
        {"a navigation root shows its top",
         [](UIWindow& w, Log& l) {
             w.setRootViewController(UINavigationController::withRootViewController(make("A", l)));
             // Clearing the log drops the containment entries from `withRootViewController`,
             // leaving only what showing the window causes.
             l.clear();
             w.makeKeyAndVisible();
         },
         {"A loadView", "hook loadView A", "A viewDidLoad", "hook viewDidLoad A", "A viewWillAppear:0",
          "hook viewWillAppear: A", "A viewDidAppear:0", "hook viewDidAppear: A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = std::make_shared<UIWindow>();
        c.change(*window, log);
        EXPECT_EQ(log, c.expected);
        // The root's view fills the window and passes events to its controller, then the window.
        auto root = window->rootViewController();
        ASSERT_EQ(window->subviews().size(), 1u);
        EXPECT_EQ(window->subviews()[0], root->view());
        EXPECT_EQ(root->view()->frame(), window->bounds());
        // The chain runs from the root's view to its controller and then to the window.
        EXPECT_EQ(root->view()->nextResponder(), root);
        EXPECT_EQ(root->nextResponder(), window);
        // Hiding the window sends the root its disappear calls, which the clear on the next line
        // drops.
        window->setHidden(true);
        log.clear();
    }
}

}  // namespace
