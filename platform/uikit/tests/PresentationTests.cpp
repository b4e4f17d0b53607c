/*
 * Tests modal presentation of view controllers: the order of appearance calls when presenting and
 * dismissing, by style and OS major version, plus frames, chains, children, misuse and memory
 * warnings. PresentationSequence builds a visible window whose root is "A" (or a given root). Each
 * test must call showRoot before using a or window. Tests then drive present and dismiss, move the
 * manual clock to end animations, and read the log through calls(). calls() checks that each
 * hooked call has its hook line and empties the log. TearDown hides and drops the window and
 * clears the OS version override.
 */
#include "ControllerLogging.h"

#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UIPresentationController.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIViewAnimationActivity.h>
#include <platform_uikit/UIWindow.h>

#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_runtime/NSException.h>

#include <algorithm>
#include <optional>

using namespace controller_test;

namespace {

// A shown window whose root is "A", on the manual clock, with hooks in every slot.
class PresentationSequence : public HookedSlots {
protected:
    // Resets the shared application after the base fixture's setup, so each test starts from it
    // fresh.
    void SetUp() override {
        HookedSlots::SetUp();
        UIApplication::sharedApplication()->resetForTesting();
    }
    // Runs in the reverse order of setup: the window is hidden and released before the application
    // is reset, and the base fixture tears down last.
    void TearDown() override {
        if (window) window->setHidden(true);
        window.reset();
        UIApplication::sharedApplication()->resetForTesting();
        NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
        HookedSlots::TearDown();
    }
    // The OS version is set before anything is built, because the default presentation style
    // depends on it (12 gives full screen, 13 gives page sheet in the tests below). "A" is always
    // made, even when another root is given, and the log is cleared so the root's own loading and
    // appearance calls never reach a test's expectations.
    void showRoot(int osMajor, UIViewControllerPtr root = nullptr) {
        NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{osMajor, 0, 0});
        a = make("A", log);
        window = std::make_shared<UIWindow>();
        window->setRootViewController(root ? root : a);
        window->makeKeyAndVisible();
        log.clear();
    }
    // The log without the hook lines, after checking that every call a
    // controller heard met the exchanged hook exactly once, right after it.
    Log calls() {
        // Each non-hook line is copied out. Its selector is the text after the first space, cut
        // just after the first colon. For example, "A viewWillDisappear:1" gives
        // "viewWillDisappear:", so the hook line expected next is "hook viewWillDisappear: A". A
        // line with no space, such as "presented", gives npos + 1 == 0, so the whole line is the
        // selector.
        Log out;
        for (std::size_t i = 0; i < log.size(); ++i) {
            const std::string& line = log[i];
            // A hook line is only reached here when no call before it consumed it, so it is stray
            // or out of order.
            if (line.rfind("hook ", 0) == 0) {
                ADD_FAILURE() << "hook line without its call: " << line;
                continue;
            }
            out.push_back(line);
            auto space = line.find(' ');
            std::string selector = line.substr(space + 1);
            selector = selector.substr(0, selector.find(':') == std::string::npos ? selector.size() : selector.find(':') + 1);
            // Only selectors listed in kSlots need a hook; other lines, such as completion
            // markers, pass through unchecked.
            const bool slot = std::any_of(std::begin(kSlots), std::end(kSlots),
                                          [&](const char* s) { return selector == s; });
            if (!slot) continue;
            const std::string expected = "hook " + selector + " " + line.substr(0, space);
            // The hook must be the very next line; skipping it with ++i keeps it from being taken
            // as a stray hook on the next turn.
            if (i + 1 < log.size() && log[i + 1] == expected)
                ++i;
            else
                ADD_FAILURE() << "no hook right after: " << line;
        }
        // Clearing makes each call return only what happened since the previous one.
        log.clear();
        return out;
    }
    // Uses viewIfLoaded so the check never loads a view and never adds loadView lines to the log;
    // an unloaded view counts as not in the window.
    bool inWindow(const UIViewControllerPtr& c) const {
        return c->viewIfLoaded() && c->viewIfLoaded()->window() == window.get();
    }

    // Made by showRoot on every call; it is the window's root unless another root was given.
    std::shared_ptr<LoggingController> a;
    UIWindowPtr window;
};

TEST_F(PresentationSequence, PresentAndDismissTablesByStyleAndVersion) {
    // style is left empty to keep the controller's default. resolved is the style the presentation
    // controller must report. The four logs are the calls at the start and at the end of
    // presenting and of dismissing; without animation, everything happens in the start logs and
    // the end logs stay empty.
    struct Case {
        const char* name;
        int os;
        std::optional<UIModalPresentationStyle> style;
        bool animated;
        UIModalPresentationStyle resolved;
        Log presentStart, presentEnd, dismissStart, dismissEnd;
    };
    // B's view loads during the present call, before any appearance call, in every case.
    const Log loads{"B loadView", "B viewDidLoad"};
    auto join = [](Log x, const Log& y) {
        x.insert(x.end(), y.begin(), y.end());
        return x;
    };
    const Case cases[] = {
        {"full screen by default before 13", 12, std::nullopt, true, UIModalPresentationFullScreen,
         join(loads, {"A viewWillDisappear:1", "B viewWillAppear:1"}),
         {"A viewDidDisappear:1", "B viewDidAppear:1", "presented"},
         {"B viewWillDisappear:1", "A viewWillAppear:1"},
         {"B viewDidDisappear:1", "A viewDidAppear:1", "dismissed"}},
        {"page sheet by default from 13", 13, std::nullopt, true, UIModalPresentationPageSheet,
         join(loads, {"B viewWillAppear:1"}), {"B viewDidAppear:1", "presented"}, {"B viewWillDisappear:1"},
         {"B viewDidDisappear:1", "dismissed"}},
        {"full screen asked for on 13", 13, UIModalPresentationFullScreen, true, UIModalPresentationFullScreen,
         join(loads, {"A viewWillDisappear:1", "B viewWillAppear:1"}),
         {"A viewDidDisappear:1", "B viewDidAppear:1", "presented"},
         {"B viewWillDisappear:1", "A viewWillAppear:1"},
         {"B viewDidDisappear:1", "A viewDidAppear:1", "dismissed"}},
        {"form sheet before 13 adapts to full screen", 12, UIModalPresentationFormSheet, true,
         UIModalPresentationFullScreen, join(loads, {"A viewWillDisappear:1", "B viewWillAppear:1"}),
         {"A viewDidDisappear:1", "B viewDidAppear:1", "presented"},
         {"B viewWillDisappear:1", "A viewWillAppear:1"},
         {"B viewDidDisappear:1", "A viewDidAppear:1", "dismissed"}},
        {"over full screen leaves the presenter alone", 12, UIModalPresentationOverFullScreen, true,
         UIModalPresentationOverFullScreen, join(loads, {"B viewWillAppear:1"}), {"B viewDidAppear:1", "presented"},
         {"B viewWillDisappear:1"}, {"B viewDidDisappear:1", "dismissed"}},
        {"full screen without animation", 12, std::nullopt, false, UIModalPresentationFullScreen,
         join(loads, {"A viewWillDisappear:0", "B viewWillAppear:0", "A viewDidDisappear:0", "B viewDidAppear:0",
                      "presented"}),
         {},
         {"B viewWillDisappear:0", "A viewWillAppear:0", "B viewDidDisappear:0", "A viewDidAppear:0", "dismissed"},
         {}},
        {"page sheet without animation", 13, std::nullopt, false, UIModalPresentationPageSheet,
         join(loads, {"B viewWillAppear:0", "B viewDidAppear:0", "presented"}), {},
         {"B viewWillDisappear:0", "B viewDidDisappear:0", "dismissed"}, {}},
    };
    // Each case builds a new window and root; the previous window was hidden at the end of the
    // last turn.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showRoot(c.os);
        auto b = make("B", log);
        if (c.style) b->setModalPresentationStyle(*c.style);
        a->presentViewController(b, c.animated, [&] { log.push_back("presented"); });
        EXPECT_EQ(calls(), c.presentStart);
        // Linked and managed from the start of the presentation.
        EXPECT_EQ(a->presentedViewController(), b);
        EXPECT_EQ(b->presentingViewController(), a);
        ASSERT_TRUE(b->presentationController());
        EXPECT_EQ(b->presentationController()->presentationStyle(), c.resolved);
        // Only an animated presentation is still in progress when the call returns; an unanimated
        // one has already finished.
        EXPECT_EQ(b->isBeingPresented(), c.animated);
        if (c.animated) {
            // Advancing 0.39 and then 0.02 brackets the animation's end between 0.39 and 0.41
            // seconds: nothing may end before it, and all end calls must come after it.
            ManualClock::advance(0.39);
            EXPECT_EQ(calls(), Log{});
            ManualClock::advance(0.02);
            EXPECT_EQ(calls(), c.presentEnd);
        }
        EXPECT_FALSE(b->isBeingPresented());
        EXPECT_TRUE(inWindow(b));
        // Full screen takes the presenter's view out of the window; the others leave it.
        EXPECT_EQ(inWindow(a), c.resolved != UIModalPresentationFullScreen);
        EXPECT_EQ(b->viewIfLoaded()->frame(), b->presentationController()->frameOfPresentedViewInContainerView());

        // Dismissal is asked of the presented controller B, not of its presenter.
        b->dismissViewControllerAnimated(c.animated, [&] { log.push_back("dismissed"); });
        EXPECT_EQ(calls(), c.dismissStart);
        if (c.animated) {
            EXPECT_TRUE(b->isBeingDismissed());
            // The presentation controller stays attached until the dismissal animation ends, and
            // is only cleared afterwards.
            EXPECT_TRUE(b->presentationController());
            ManualClock::advance(0.39);
            EXPECT_EQ(calls(), Log{});
            ManualClock::advance(0.02);
            EXPECT_EQ(calls(), c.dismissEnd);
        }
        EXPECT_EQ(a->presentedViewController(), nullptr);
        EXPECT_EQ(b->presentingViewController(), nullptr);
        EXPECT_EQ(b->presentationController(), nullptr);
        EXPECT_TRUE(inWindow(a));
        EXPECT_FALSE(inWindow(b));
        EXPECT_TRUE(a->isAppeared());
        EXPECT_FALSE(b->isAppeared());
        // Hiding the window before the next case builds another; the disappearance calls it causes
        // are discarded with the log.
        window->setHidden(true);
        log.clear();
    }
}

// OS 13, so B, which sets no style, resolves to a page sheet.
TEST_F(PresentationSequence, APageSheetStartsBelowTheStatusBarAndFullScreenFillsTheWindow) {
    showRoot(13);
    auto sheet = make("B", log);
    a->presentViewController(sheet, false);
    const double statusBar = UIScreen::mainScreen()->statusBarHeight();
    const CGRect bounds = window->bounds();
    // For example, with a status bar of 20 and bounds of 375 by 667, the sheet's frame is (0, 30,
    // 375, 637): its top sits 10 below the status bar and it reaches the window's bottom.
    EXPECT_EQ(sheet->view()->frame(), CGRectMake(0, statusBar + 10, bounds.size.width, bounds.size.height - statusBar - 10));
    // Its safe area starts at its top; the home indicator stays.
    EXPECT_EQ(sheet->view()->safeAreaInsets().top, 0);
    EXPECT_EQ(sheet->view()->safeAreaInsets().bottom, UIScreen::mainScreen()->safeAreaInsets().bottom);
    a->dismissViewControllerAnimated(false);

    auto full = make("C", log);
    full->setModalPresentationStyle(UIModalPresentationFullScreen);
    a->presentViewController(full, false);
    // Full screen takes the whole window, with no gap below the status bar.
    EXPECT_EQ(full->view()->frame(), bounds);
    EXPECT_EQ(full->view()->safeAreaInsets(), UIScreen::mainScreen()->safeAreaInsets());
    a->dismissViewControllerAnimated(false);
}

// C is the root of a navigation controller that is itself the window's root.
TEST_F(PresentationSequence, AChildPresentsFromItsRootAndEitherSideDismisses) {
    auto child = make("C", log);
    auto navigation = UINavigationController::withRootViewController(child);
    showRoot(12, navigation);
    auto b = make("B", log);
    child->presentViewController(b, false);
    // Presenting from a child makes its container the presenter, while the child still reports the
    // presented controller.
    EXPECT_EQ(b->presentingViewController(), navigation);
    EXPECT_EQ(child->presentedViewController(), b);
    EXPECT_EQ(navigation->presentedViewController(), b);
    // The child's appearance follows its container's.
    EXPECT_EQ(calls(), (Log{"B loadView", "B viewDidLoad", "C viewWillDisappear:0", "B viewWillAppear:0",
                            "C viewDidDisappear:0", "B viewDidAppear:0"}));
    // A child of the presented controller reaches the presentation through it.
    auto inner = make("D", log);
    // inner is not presented itself but shares B's presentation controller and presenter through
    // its parent.
    b->addChildViewController(inner);
    EXPECT_EQ(inner->presentationController(), b->presentationController());
    EXPECT_EQ(inner->presentingViewController(), navigation);
    log.clear();
    // Asked of the child C, which is not B's presenter, dismissal still takes B away.
    child->dismissViewControllerAnimated(false);
    EXPECT_EQ(calls(), (Log{"B viewWillDisappear:0", "C viewWillAppear:0", "B viewDidDisappear:0", "C viewDidAppear:0"}));
    // Once B is dismissed, the child loses the presentation controller along with its parent.
    EXPECT_EQ(inner->presentationController(), nullptr);

    b->removeFromParentViewController();
    // B is presented again so that the dismissal can be asked of the presented side.
    child->presentViewController(b, false);
    log.clear();
    b->dismissViewControllerAnimated(false);  // the presented controller dismisses itself through its presenter
    EXPECT_EQ(calls(), (Log{"B viewWillDisappear:0", "C viewWillAppear:0", "B viewDidDisappear:0", "C viewDidAppear:0"}));
}

// Builds a chain: A presents B full screen, and B presents C as a page sheet by default.
TEST_F(PresentationSequence, DismissingTheBottomOfAChainTakesEveryPresentedControllerAway) {
    showRoot(13);
    auto b = make("B", log);
    b->setModalPresentationStyle(UIModalPresentationFullScreen);
    auto c = make("C", log);  // a page sheet over B
    a->presentViewController(b, false);
    b->presentViewController(c, false);
    EXPECT_EQ(c->presentingViewController(), b);
    log.clear();
    // Asked of A, which presents only B, dismissal removes B and C together in one transition with
    // one completion.
    a->dismissViewControllerAnimated(true, [&] { log.push_back("dismissed"); });
    // Disappearance goes from the top of the chain down: C, then B, and then A appears.
    EXPECT_EQ(calls(), (Log{"C viewWillDisappear:1", "B viewWillDisappear:1", "A viewWillAppear:1"}));
    // 0.5 is past the 0.41 bound used for a single transition above.
    ManualClock::advance(0.5);
    EXPECT_EQ(calls(), (Log{"C viewDidDisappear:1", "B viewDidDisappear:1", "A viewDidAppear:1", "dismissed"}));
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentedViewController(), nullptr);
    EXPECT_EQ(c->presentingViewController(), nullptr);
    EXPECT_FALSE(inWindow(c));
    EXPECT_TRUE(inWindow(a));
}

// A full screen presentation on OS 12, with dismissal asked for while it is still animating.
TEST_F(PresentationSequence, AChangeDuringATransitionFinishesItFirst) {
    showRoot(12);
    auto b = make("B", log);
    a->presentViewController(b, true, [&] { log.push_back("presented"); });
    a->dismissViewControllerAnimated(true, [&] { log.push_back("dismissed"); });
    // The presentation's end calls and its completion run at once, before the dismissal's start
    // calls.
    EXPECT_EQ(calls(), (Log{"B loadView", "B viewDidLoad", "A viewWillDisappear:1", "B viewWillAppear:1",
                            "A viewDidDisappear:1", "B viewDidAppear:1", "presented", "B viewWillDisappear:1",
                            "A viewWillAppear:1"}));
    // One second is well past the dismissal's end.
    ManualClock::advance(1);
    EXPECT_EQ(calls(), (Log{"B viewDidDisappear:1", "A viewDidAppear:1", "dismissed"}));
    // The first animation's end, long past, changes nothing.
    ManualClock::advance(1);
    EXPECT_EQ(calls(), Log{});
}

// A presentation or a dismissal ended before its time (its animations ended one by one, the main
// queue drained after each, as a host does for a key typed meanwhile) makes the calls of its end,
// in the same order, and leaves the views where its end leaves them; its time coming later
// changes nothing.
TEST_F(PresentationSequence, ATransitionEndedBeforeItsTimeMakesTheCallsOfItsEnd) {
    // Ends the first running animation while one remains. After each end, advancing by zero runs
    // the main queue without moving time. The bound of 10 stops the loop if animations never run
    // out, since ASSERT returns from the lambda.
    auto endEarly = [] {
        for (int ends = 0; UIViewAnimationEndFirst(); ++ends) {
            ASSERT_LT(ends, 10);
            ManualClock::advance(0);
        }
    };
    // Full screen takes A's view out of the window and over full screen leaves it, so both paths
    // for the presenter are checked.
    for (auto style : {UIModalPresentationFullScreen, UIModalPresentationOverFullScreen}) {
        SCOPED_TRACE(style);
        // Indexed by early: slot 0 holds the run that ends on time and slot 1 the run that ends
        // early, and they are compared after the loop.
        Log presented[2], dismissed[2];
        CGRect shownFrame[2];
        for (bool early : {false, true}) {
            showRoot(12);
            auto b = make("B", log);
            b->setModalPresentationStyle(style);
            a->presentViewController(b, true, [&] { log.push_back("presented"); });
            if (early) endEarly(); else ManualClock::advance(1);
            EXPECT_FALSE(b->isBeingPresented());
            // The presentation layer shows what is on screen, not the model value, so an early end
            // must leave the final frame and full opacity there too.
            shownFrame[early] = b->view()->layer()->presentationLayer()->frame();
            EXPECT_NEAR(b->view()->layer()->presentationLayer()->opacity(), 1, 1e-9);
            presented[early] = calls();
            b->dismissViewControllerAnimated(true, [&] { log.push_back("dismissed"); });
            if (early) endEarly(); else ManualClock::advance(1);
            EXPECT_EQ(a->presentedViewController(), nullptr);
            EXPECT_FALSE(inWindow(b));
            EXPECT_TRUE(inWindow(a));
            dismissed[early] = calls();
            // By now both animations' original end times have passed, and they must add no calls.
            ManualClock::advance(1);
            EXPECT_EQ(calls(), Log{});
            window->setHidden(true);
            log.clear();
        }
        // A non-empty baseline keeps the equal-log checks below from passing on two empty logs.
        EXPECT_FALSE(presented[0].empty());
        EXPECT_EQ(presented[1], presented[0]);
        EXPECT_EQ(dismissed[1], dismissed[0]);
        EXPECT_EQ(shownFrame[1], shownFrame[0]);
    }
}

// OS 12: B is full screen, so A has already disappeared and only B hears the hide and the show.
TEST_F(PresentationSequence, HidingTheWindowTakesTheControllersOnScreenWithIt) {
    showRoot(12);
    auto b = make("B", log);
    a->presentViewController(b, false);
    log.clear();
    window->setHidden(true);
    EXPECT_EQ(calls(), (Log{"B viewWillDisappear:0", "B viewDidDisappear:0"}));
    window->makeKeyAndVisible();
    EXPECT_EQ(calls(), (Log{"B viewWillAppear:0", "B viewDidAppear:0"}));
    // Showing the window again brings back B's view only; A stays under the full screen
    // presentation.
    EXPECT_FALSE(inWindow(a));  // still covered
}

TEST_F(PresentationSequence, MisuseRaisesOrLogsAndChangesNothing) {
    showRoot(12);
    auto b = make("B", log);
    auto c = make("C", log);
    auto parent = make("P", log);
    auto child = make("K", log);
    parent->addChildViewController(child);
    auto otherRoot = make("O", log);
    // The other window is never made visible; it only holds O as its root.
    auto otherWindow = std::make_shared<UIWindow>();
    otherWindow->setRootViewController(otherRoot);
    // B is now presented, which makes it active for the "an active controller" case.
    a->presentViewController(b, false);
    struct Raising {
        const char* name;
        std::function<void()> run;
    };
    const Raising raising[] = {
        {"nil", [&] { b->presentViewController(nullptr, false); }},
        {"itself", [&] { b->presentViewController(b, false); }},
        {"an active controller", [&] { c->presentViewController(b, false); }},
        // Presenting its own presenter would close the chain into a ring that every walk goes round.
        {"a controller that presents another", [&] { b->presentViewController(a, false); }},
        {"a controller with a parent", [&] { b->presentViewController(child, false); }},
        // Its view stays its window's content: presented, it would be taken out of that window.
        {"another window's root", [&] { b->presentViewController(otherRoot, false); }},
    };
    // Each misuse must throw NSInvalidArgumentException; a call that returns normally is a
    // failure.
    for (const auto& r : raising) {
        SCOPED_TRACE(r.name);
        try {
            r.run();
            ADD_FAILURE() << "no exception";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSInvalidArgumentException);
        }
    }
    // None of the rejected calls changed the existing presentation.
    EXPECT_EQ(a->presentedViewController(), b);
    EXPECT_EQ(b->presentedViewController(), nullptr);

    // A presenter that already presents, or one not in a window, logs and does nothing.
    std::vector<std::string> logged;
    // Captures NSLog output for the two calls below, then restores the default sink before
    // checking.
    NSLogSetSinkForTesting([&](const std::string& line) { logged.push_back(line); });
    bool completed = false;
    // A already presents B, so this is logged.
    a->presentViewController(c, false, [&] { completed = true; });
    // P is not in any window, so this is logged too; neither completion runs.
    parent->presentViewController(c, false, [&] { completed = true; });
    NSLogSetSinkForTesting(nullptr);
    EXPECT_FALSE(completed);
    EXPECT_EQ(c->presentingViewController(), nullptr);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("which is already presenting"), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find("not in the window hierarchy"), std::string::npos) << logged[1];

    // Nothing to dismiss: the completion runs at once.
    bool dismissed = false;
    // C neither presents nor is presented, yet its completion runs synchronously even with
    // animation asked for.
    c->dismissViewControllerAnimated(true, [&] { dismissed = true; });
    EXPECT_TRUE(dismissed);

    // Once its window lets it go, the former root may be presented.
    otherWindow->setRootViewController(nullptr);
    b->presentViewController(otherRoot, false);
    EXPECT_EQ(b->presentedViewController(), otherRoot);
}

TEST_F(PresentationSequence, MemoryWarningsReachPresentedAndChildControllers) {
    auto child = make("C", log);
    auto navigation = UINavigationController::withRootViewController(child);
    showRoot(12, navigation);
    auto b = make("B", log);
    child->presentViewController(b, false);
    log.clear();
    // The warning reaches the navigation's child C through its container before it reaches the
    // presented B.
    UIApplication::sharedApplication()->simulateMemoryWarning();
    EXPECT_EQ(calls(), (Log{"C didReceiveMemoryWarning", "B didReceiveMemoryWarning"}));
}

}  // namespace
