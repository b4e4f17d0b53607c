// The progress overlay on the manual clock: show, dismiss and error
// sequences with their notifications, activity counting, grace, sizes, mask
// types against a tap on a button behind, haptics, windows that do not
// qualify, and the ring views and gradient it draws with.

#include "WidgetTestSupport.h"

#include <ui_widgets/OVProgressHUD.h>
#include <ui_widgets/OVRingViews.h>

#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_uikit/CGContext.h>
#include <platform_uikit/UIButton.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIFeedbackGenerator.h>
#include <platform_uikit/UIKeyboard.h>
#include <platform_uikit/UIScreenText.h>

#include <cfloat>
#include <functional>
#include <cmath>
#include <thread>

using namespace widgets_test;

namespace {

// Gives the fixture's window to the app through the delegate's window accessor.
struct AppDelegate : UIApplicationDelegate {
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UIWindow> window() const override { return window_; }
};

class OverlayTest : public WidgetTest {
protected:
    // Each test starts with a 375 × 812 key window, observers on the six overlay notifications,
    // and no recorded haptic feedback.
    void SetUp() override {
        WidgetTest::SetUp();
        delegate->window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
        UIApplication::sharedApplication()->setDelegate(delegate);
        delegate->window_->makeKeyAndVisible();
        names = {OVProgressHUDWillAppearNotification, OVProgressHUDDidAppearNotification,
                 OVProgressHUDWillDisappearNotification, OVProgressHUDDidDisappearNotification,
                 OVProgressHUDDidReceiveTouchEventNotification, OVProgressHUDDidTouchDownInsideNotification};
        for (const char* name : names)
            tokens.push_back(NSNotificationCenter::defaultCenter()->addObserverForName(
                name, Value(), nullptr, [this](const NSNotification& n) {
                    // Notification names are trimmed to their middle, so
                    // "OVProgressHUDWillAppearNotification" logs as "WillAppear". A status, if
                    // present, is appended, and a null sender adds "(no sender)", giving for
                    // example "WillDisappear (no sender)".
                    std::string entry = n.name().substr(std::string("OVProgressHUD").size());
                    entry = entry.substr(0, entry.size() - std::string("Notification").size());
                    std::string status = n.userInfo().objectForKey(Value(OVProgressHUDStatusUserInfoKey)).stringValue();
                    if (!status.empty()) entry += " " + status;
                    if (n.object().isNull()) entry += " (no sender)";
                    log.push_back(entry);
                }));
        UIFeedbackGenerator::clearRecordedFeedback();
    }
    // The dismissal plus one second on the clock lets any fade-out finish before the next test.
    // The setters then restore each default the tests change; 5.0 is the minimum display time the
    // error tests expect for short statuses.
    void TearDown() override {
        OVProgressHUD::dismiss();
        ManualClock::advance(1);
        OVProgressHUD::setDefaultStyle(OVProgressHUDStyleLight);
        OVProgressHUD::setDefaultMaskType(OVProgressHUDMaskTypeNone);
        OVProgressHUD::setGraceTimeInterval(0);
        OVProgressHUD::setMinimumDismissTimeInterval(5.0);
        OVProgressHUD::setHapticsEnabled(false);
        for (auto& token : tokens) NSNotificationCenter::defaultCenter()->removeObserver(token);
        delegate->window_->setHidden(true);
        WidgetTest::TearDown();
    }
    // Returns the log and empties it, so each check sees only what happened since the previous
    // take.
    std::vector<std::string> take() { return std::exchange(log, {}); }

    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
    std::vector<const char*> names;
    std::vector<std::shared_ptr<NSObject>> tokens;
    std::vector<std::string> log;
};

using Log = std::vector<std::string>;

// Neither call acts until the clock runs: advance(0) runs both in order, so the fade-in is cut
// short and no DidAppear is posted; 0.2 seconds later the fade-out has ended and the view is
// detached.
TEST_F(OverlayTest, ShowThenDismissInTheSameTurn) {
    OVProgressHUD::show();
    OVProgressHUD::dismiss();
    EXPECT_FALSE(OVProgressHUD::isVisible());  // both are queued
    ManualClock::advance(0);
    EXPECT_EQ(take(), (Log{"WillAppear", "WillDisappear (no sender)"}));
    ManualClock::advance(0.2);
    EXPECT_EQ(take(), (Log{"DidDisappear"}));
    EXPECT_FALSE(OVProgressHUD::isVisible());
    EXPECT_EQ(OVProgressHUD::sharedView()->superview(), nullptr);
}

// The dark style gives white status text and a dark blur, and the overlay covers the whole 375 ×
// 812 window. 0.2 seconds is past the end of the fade-in.
TEST_F(OverlayTest, ShowAppearsThenDismissDisappears) {
    OVProgressHUD::setDefaultStyle(OVProgressHUDStyleDark);
    OVProgressHUD::show();
    ManualClock::advance(0);
    EXPECT_TRUE(OVProgressHUD::isVisible());
    auto view = OVProgressHUD::sharedView();
    EXPECT_EQ(view->controlView()->superview().get(), delegate->window_.get());
    EXPECT_EQ(view->frame(), CGRectMake(0, 0, 375, 812));
    ManualClock::advance(0.2);
    EXPECT_EQ(take(), (Log{"WillAppear", "DidAppear"}));
    // Each show adds one to the activity count, and a full dismissal returns it to 0.
    EXPECT_EQ(view->activityCount(), 1u);
    EXPECT_EQ(view->statusLabel()->textColor()->rgba(), UIColor::whiteColor()->rgba());
    auto blur = std::dynamic_pointer_cast<UIBlurEffect>(view->hudView()->effect());
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->style(), UIBlurEffectStyleDark);
    OVProgressHUD::dismiss();
    ManualClock::advance(0);
    EXPECT_FALSE(OVProgressHUD::isVisible());  // model alpha 0 once the fade-out starts
    ManualClock::advance(0.2);
    EXPECT_EQ(take(), (Log{"WillDisappear (no sender)", "DidDisappear"}));
    EXPECT_EQ(view->activityCount(), 0u);
}

TEST_F(OverlayTest, ErrorStaysForItsDisplayTime) {
    struct Case { std::size_t length; double seconds; };
    // A 10-character status is held for the 5-second minimum, and a 100-character one for 6.5
    // seconds.
    for (Case c : {Case{10, 5.0}, Case{100, 6.5}}) {
        SCOPED_TRACE(c.length);
        std::string status(c.length, 'x');
        EXPECT_DOUBLE_EQ(OVProgressHUD::displayDurationForString(status), c.seconds);
        OVProgressHUD::showErrorWithStatus(status);
        // Stops 0.05 seconds short of the end: for 10 characters, 0.15 fade-in + 5.0 − 0.05 = 5.1
        // seconds. The next 0.1 seconds crosses it.
        ManualClock::advance(0.15 + c.seconds - 0.05);
        EXPECT_TRUE(OVProgressHUD::isVisible());
        EXPECT_EQ(take(), (Log{"WillAppear " + status, "DidAppear " + status}));
        ManualClock::advance(0.1);
        EXPECT_FALSE(OVProgressHUD::isVisible());
        ManualClock::advance(0.2);
        EXPECT_EQ(take(), (Log{"WillDisappear " + status + " (no sender)", "DidDisappear " + status}));
    }
    // No status, or a short one of five characters, gets the minimum.
    EXPECT_DOUBLE_EQ(OVProgressHUD::displayDurationForString(std::nullopt), 5.0);
    EXPECT_DOUBLE_EQ(OVProgressHUD::displayDurationForString("ééééé"), 5.0);
    // The length is counted in UTF-16 units, not bytes: 100 units in each case.
    std::string accented, astral;
    for (int i = 0; i < 100; ++i) accented += "\u00e9";  // 2 bytes, 1 unit
    for (int i = 0; i < 50; ++i) astral += "\U0001F600";  // 4 bytes, 2 units
    for (const std::string& status : {accented, astral}) {
        SCOPED_TRACE(status.size());
        EXPECT_DOUBLE_EQ(OVProgressHUD::displayDurationForString(status), 6.5);
    }
}

// An error shown in the same turn as a spinner replaces it: the spinner leaves the box, and a
// template image and the status take its place.
TEST_F(OverlayTest, ErrorRightAfterShowReplacesTheSpinner) {
    OVProgressHUD::show();
    OVProgressHUD::showErrorWithStatus("No network");
    ManualClock::advance(0);
    auto view = OVProgressHUD::sharedView();
    EXPECT_TRUE(OVProgressHUD::isVisible());
    EXPECT_EQ(view->indefiniteAnimatedView()->superview(), nullptr);
    EXPECT_FALSE(view->imageView()->isHidden());
    ASSERT_NE(view->imageView()->image(), nullptr);
    EXPECT_TRUE(view->imageView()->image()->isTemplate());
    EXPECT_EQ(view->statusLabel()->text(), "No network");
    // The display time counts from this show, the overlay being already (model) shown.
    for (int i = 0; i < 9; ++i) {
        // Nine half-seconds are 4.5 seconds, still inside the 5-second display time.
        ManualClock::advance(0.5);
        EXPECT_TRUE(OVProgressHUD::isVisible()) << i;
    }
}

// The delayed fade-out starts 0.5 seconds after dismissWithDelay. A show 0.05 seconds into it
// cancels the dismissal, so the completion never runs and the log has no DidDisappear.
TEST_F(OverlayTest, ShowDuringTheFadeOutCancelsTheDismissal) {
    bool completed = false;
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    OVProgressHUD::dismissWithDelay(0.5, [&] { completed = true; });
    ManualClock::advance(0.5 + 0.05);  // the fade-out runs
    EXPECT_FALSE(OVProgressHUD::isVisible());
    OVProgressHUD::show();
    ManualClock::advance(1);
    EXPECT_TRUE(OVProgressHUD::isVisible());
    EXPECT_FALSE(completed);
    EXPECT_EQ(take(), (Log{"WillAppear", "DidAppear", "WillDisappear (no sender)", "WillAppear", "DidAppear"}));
}

// The dismissal was scheduled at 0.2 seconds and comes due at 0.7; the show at 0.4 does not cancel
// it, so by 1.0 the overlay is gone and the completion has run.
TEST_F(OverlayTest, ShowDuringTheDelayIsFadedOutByThePendingDismissal) {
    bool completed = false;
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    OVProgressHUD::dismissWithDelay(0.5, [&] { completed = true; });
    ManualClock::advance(0.2);
    OVProgressHUD::showWithStatus("again");
    ManualClock::advance(0.1);
    EXPECT_TRUE(OVProgressHUD::isVisible());
    ManualClock::advance(0.5);
    EXPECT_FALSE(OVProgressHUD::isVisible());
    EXPECT_TRUE(completed);
}

TEST_F(OverlayTest, ActivityCountAndPopActivity) {
    OVProgressHUD::show();
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    // Two shows count twice, so the first pop leaves the overlay up and the second takes it down.
    EXPECT_EQ(OVProgressHUD::sharedView()->activityCount(), 2u);
    OVProgressHUD::popActivity();
    ManualClock::advance(0.3);
    EXPECT_TRUE(OVProgressHUD::isVisible());
    OVProgressHUD::popActivity();
    ManualClock::advance(0.3);
    EXPECT_FALSE(OVProgressHUD::isVisible());
    // Progress above 0 does not count; exactly 0 does.
    OVProgressHUD::showProgress(0.5f);
    OVProgressHUD::showProgress(0.0f);
    ManualClock::advance(0.2);
    EXPECT_EQ(OVProgressHUD::sharedView()->activityCount(), 1u);
}

TEST_F(OverlayTest, PopActivityFromOtherThreadsLosesNoCount) {
    // Requests that finish on their own threads each pop the activity they showed for.
    constexpr uint64_t kThreads = 4, kPerThread = 2000, kShows = kThreads * kPerThread + 1;
    for (uint64_t i = 0; i < kShows; ++i) OVProgressHUD::show();
    ManualClock::advance(0.2);
    ASSERT_EQ(OVProgressHUD::sharedView()->activityCount(), kShows);
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (uint64_t i = 0; i < kPerThread; ++i) OVProgressHUD::popActivity();
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(OVProgressHUD::sharedView()->activityCount(), 1u);
    ManualClock::advance(0.3);
    EXPECT_TRUE(OVProgressHUD::isVisible());
    OVProgressHUD::popActivity();
    ManualClock::advance(0.3);
    EXPECT_FALSE(OVProgressHUD::isVisible());
}

// With a 0.5-second grace, nothing is visible after 0.2 seconds. A dismissal inside the grace
// never posts WillAppear, though it still posts both disappear notifications.
TEST_F(OverlayTest, DismissInsideTheGracePeriodShowsNothing) {
    OVProgressHUD::setGraceTimeInterval(0.5);
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    EXPECT_FALSE(OVProgressHUD::isVisible());
    OVProgressHUD::dismiss();
    ManualClock::advance(1);
    EXPECT_FALSE(OVProgressHUD::isVisible());
    EXPECT_EQ(take(), (Log{"WillDisappear (no sender)", "DidDisappear"}));
    // Without a dismissal the grace timer fades it in.
    OVProgressHUD::show();
    // 0.4 seconds is still inside the grace, and 0.6 is past it.
    ManualClock::advance(0.4);
    EXPECT_FALSE(OVProgressHUD::isVisible());
    ManualClock::advance(0.2);
    EXPECT_TRUE(OVProgressHUD::isVisible());
}

TEST_F(OverlayTest, HudSizesAndRingRadii) {
    auto view = OVProgressHUD::sharedView();
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    auto spinner = std::dynamic_pointer_cast<OVIndefiniteAnimatedView>(view->indefiniteAnimatedView());
    ASSERT_NE(spinner, nullptr);
    // Without a status, the spinner has radius 24 in a 60 × 60 frame, and the box adds a 12-point
    // margin on each side: 84 × 84.
    EXPECT_EQ(spinner->radius(), 24);
    EXPECT_EQ(spinner->frame().size, CGSizeMake(60, 60));
    EXPECT_EQ(view->hudView()->bounds().size, CGSizeMake(12 + 60 + 12, 12 + 60 + 12));
    OVProgressHUD::showWithStatus("Loading");
    ManualClock::advance(0.2);
    // With a status, the spinner shrinks to radius 18 in 48 × 48.
    EXPECT_EQ(spinner->radius(), 18);
    EXPECT_EQ(spinner->frame().size, CGSizeMake(48, 48));
    // A status longer than fits 200 x 300 is measured at most that large.
    OVProgressHUD::showErrorWithStatus(std::string(2000, 'w'));
    ManualClock::advance(0.2);
    CGSize hud = view->hudView()->bounds().size;
    // 224 is the 200-point text width plus two 12-point margins; the height cap is 12 + 300 + 8 +
    // 28 + 12 = 360.
    EXPECT_LE(hud.width, 224);
    EXPECT_LE(hud.height, 12 + 300 + 8 + 28 + 12);
    EXPECT_LE(view->statusLabel()->frame().size.width, 200);
    // Progress rings take the ring radius by the same text rule.
    OVProgressHUD::showProgress(0.3f);
    ManualClock::advance(0.2);
    // A progress without a status takes the larger radius, 24.
    EXPECT_EQ(view->ringView()->radius(), 24);
    // The stroke end carries the float 0.3f, so it is compared with 0.3f rather than the double
    // 0.3.
    EXPECT_DOUBLE_EQ(view->ringView()->ringAnimatedLayer()->strokeEnd(), 0.3f);
    // The background ring is always drawn whole.
    EXPECT_EQ(view->backgroundRingView()->ringAnimatedLayer()->strokeEnd(), 1.0);
}

// The rings fade with the box while a progress shows; with the spinner they are out of the box
// and only take the alpha. Either way the alpha follows the overlay's.
TEST_F(OverlayTest, AMissingImageTakesNoRoom) {
    // An image that a bundle did not have: only the status and the margins size the box.
    auto view = OVProgressHUD::sharedView();
    // A null image with a status, as imageFromBundle returns when a resource is missing.
    OVProgressHUD::showImage(nullptr, "Saved");
    ManualClock::advance(0.2);
    EXPECT_TRUE(OVProgressHUD::isVisible());
    CGSize label = view->statusLabel()->frame().size;
    ASSERT_GT(label.height, 0);
    // Only the label and the 12-point margins size the box, and the label sits at its vertical
    // middle.
    EXPECT_EQ(view->hudView()->bounds().size, CGSizeMake(12 + label.width + 12, 12 + label.height + 12));
    EXPECT_DOUBLE_EQ(view->statusLabel()->center().y, view->hudView()->bounds().size.height / 2);
}

TEST_F(OverlayTest, ProgressRingsFadeOnlyWhileInTheBox) {
    auto view = OVProgressHUD::sharedView();
    // True when the view's layer is running an opacity animation.
    auto fading = [](const UIViewPtr& v) {
        auto keys = v->layer()->animationKeys();
        return std::find(keys.begin(), keys.end(), "opacity") != keys.end();
    };
    struct Case {
        const char* what;
        void (*show)();
        bool ringsPlaced;
    } cases[] = {
        {"progress", [] { OVProgressHUD::showProgress(0.4f); }, true},
        {"spinner", [] { OVProgressHUD::show(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.show();
        ManualClock::advance(0);  // the fade-in is under way
        ASSERT_TRUE(OVProgressHUD::isVisible());
        auto spinner = view->indefiniteAnimatedView();
        for (const UIViewPtr& ring : {UIViewPtr(view->ringView()), UIViewPtr(view->backgroundRingView())}) {
            EXPECT_EQ(ring->superview() != nullptr, c.ringsPlaced);
            EXPECT_EQ(fading(ring), c.ringsPlaced);
            // Alpha jumps to its final model value at once, 1 at the fade-in and 0 at the
            // fade-out; the running animation carries the visible fade.
            EXPECT_EQ(ring->alpha(), 1);
        }
        EXPECT_EQ(fading(spinner), !c.ringsPlaced);
        OVProgressHUD::dismiss();
        ManualClock::advance(0);  // the fade-out is under way
        for (const UIViewPtr& ring : {UIViewPtr(view->ringView()), UIViewPtr(view->backgroundRingView())}) {
            EXPECT_EQ(fading(ring), c.ringsPlaced);
            EXPECT_EQ(ring->alpha(), 0);
        }
        ManualClock::advance(0.2);
        // The last log entry shows the fade-out has ended before the next case starts.
        EXPECT_EQ(take().back(), "DidDisappear");
    }
}

// The animation type picks the spinner's kind; a change replaces the spinner in the box at the
// next show, and only the platform spinner is started and stopped.
TEST_F(OverlayTest, AnimationTypeReplacesTheSpinner) {
    auto view = OVProgressHUD::sharedView();
    auto content = view->hudView()->contentView().get();
    // The native type puts a platform activity indicator in the box's content view at its own
    // natural size, started on show and stopped and removed on dismissal.
    OVProgressHUD::setDefaultAnimationType(OVProgressHUDAnimationTypeNative);
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    auto native = std::dynamic_pointer_cast<UIActivityIndicatorView>(view->indefiniteAnimatedView());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->superview().get(), content);
    EXPECT_TRUE(native->isAnimating());
    EXPECT_EQ(native->frame().size, native->sizeThatFits(CGSizeZero));
    OVProgressHUD::dismiss();
    ManualClock::advance(0.2);
    EXPECT_FALSE(native->isAnimating());
    EXPECT_EQ(native->superview(), nullptr);

    // The flat type uses the overlay's own ring spinner, which builds its animated layer once
    // attached.
    OVProgressHUD::setDefaultAnimationType(OVProgressHUDAnimationTypeFlat);
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    auto flat = std::dynamic_pointer_cast<OVIndefiniteAnimatedView>(view->indefiniteAnimatedView());
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->superview().get(), content);
    EXPECT_TRUE(flat->hasAnimatedLayer());
    EXPECT_EQ(native->superview(), nullptr);
    // Shown again while visible with the other type: the new kind takes the old one's place.
    OVProgressHUD::setDefaultAnimationType(OVProgressHUDAnimationTypeNative);
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    auto again = std::dynamic_pointer_cast<UIActivityIndicatorView>(view->indefiniteAnimatedView());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->superview().get(), content);
    EXPECT_TRUE(again->isAnimating());
    EXPECT_EQ(flat->superview(), nullptr);
    // The replaced ring spinner is detached and has dropped its layer.
    EXPECT_FALSE(flat->hasAnimatedLayer());
    // TearDown does not reset the animation type, so it is restored here.
    OVProgressHUD::setDefaultAnimationType(OVProgressHUDAnimationTypeFlat);
}

TEST_F(OverlayTest, MaskTypesAgainstATapBehind) {
    // The tap below lands at (70, 730), the centre of this button.
    auto button = std::make_shared<UIButton>(CGRectMake(20, 700, 100, 60));
    int taps = 0;
    button->addTarget(nullptr, "tapped", [&](UIControl&, UIEvent*) { ++taps; }, UIControlEventTouchUpInside);
    delegate->window_->addSubview(button);
    struct Case {
        uint64_t mask;
        bool passes;
        bool viaVariant;
    };
    // Only the None mask lets the tap reach the button. Every other mask catches it and posts
    // DidReceiveTouchEvent with the status. The variant cases pass the mask for one show only.
    const Case cases[] = {{OVProgressHUDMaskTypeNone, true, false},  {OVProgressHUDMaskTypeClear, false, false},
                          {OVProgressHUDMaskTypeBlack, false, false}, {OVProgressHUDMaskTypeGradient, false, false},
                          {OVProgressHUDMaskTypeCustom, false, false}, {OVProgressHUDMaskTypeBlack, false, true},
                          {OVProgressHUDMaskTypeGradient, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mask) + (c.viaVariant ? " variant" : " default"));
        if (c.viaVariant) {
            OVProgressHUD::showWithStatus("Wait", c.mask);
            // The stored default is unchanged; the show uses the requested mask.
            EXPECT_EQ(OVProgressHUD::sharedView()->defaultMaskType(), OVProgressHUDMaskTypeNone);
        } else {
            OVProgressHUD::setDefaultMaskType(c.mask);
            OVProgressHUD::showWithStatus("Wait");
        }
        ManualClock::advance(0.2);
        EXPECT_EQ(OVProgressHUD::sharedView()->activeMaskType(), c.mask);
        // A gradient layer exists only while the Gradient mask is active.
        EXPECT_EQ(OVProgressHUD::sharedView()->gradientLayer() != nullptr, c.mask == OVProgressHUDMaskTypeGradient);
        take();
        taps = 0;
        UITouchInjection::tap({70, 730}, delegate->window_.get());
        EXPECT_EQ(taps, c.passes ? 1 : 0);
        EXPECT_EQ(log, c.passes ? Log{} : Log{"DidReceiveTouchEvent Wait"});
        OVProgressHUD::dismiss();
        ManualClock::advance(0.3);
        // Resets the default so that each variant case can check that the stored default is still
        // None.
        OVProgressHUD::setDefaultMaskType(OVProgressHUDMaskTypeNone);
    }
}

TEST_F(OverlayTest, TouchInsideTheHud) {
    // A Clear mask catches touches, so a tap anywhere posts DidReceiveTouchEvent, and a tap inside
    // the box also posts DidTouchDownInside.
    OVProgressHUD::setDefaultMaskType(OVProgressHUDMaskTypeClear);
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    take();
    CGPoint center = OVProgressHUD::sharedView()->hudView()->center();
    UITouchInjection::tap(center, delegate->window_.get());
    EXPECT_EQ(take(), (Log{"DidReceiveTouchEvent", "DidTouchDownInside"}));
    // The box's frame holds its left and top edges, not its right and bottom ones.
    CGRect hud = OVProgressHUD::sharedView()->hudView()->frame();
    // The box counts as half-open: a tap at the origin is inside, but a tap on the right or bottom
    // edge is outside; 0.25 points inside the right edge is still in.
    const double right = hud.origin.x + hud.size.width, bottom = hud.origin.y + hud.size.height;
    struct Case {
        const char* where;
        CGPoint at;
        bool inside;
    } cases[] = {
        {"top left corner", CGPointMake(hud.origin.x, hud.origin.y), true},
        {"just inside the right edge", CGPointMake(right - 0.25, center.y), true},
        {"on the right edge", CGPointMake(right, center.y), false},
        {"on the bottom edge", CGPointMake(center.x, bottom), false},
        {"left of the box", CGPointMake(hud.origin.x - 0.25, center.y), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        UITouchInjection::tap(c.at, delegate->window_.get());
        const Log expected = c.inside ? Log{"DidReceiveTouchEvent", "DidTouchDownInside"} : Log{"DidReceiveTouchEvent"};
        EXPECT_EQ(take(), expected);
    }
}

// Once the overlay is gone the status bar is asked of the key window's controllers again.
TEST_F(OverlayTest, DismissalUpdatesTheStatusBar) {
    // A root controller that asks for light content, distinct from the default style set below.
    struct LightContent : UIViewController {
        UIStatusBarStyle preferredStatusBarStyle() const override { return UIStatusBarStyleLightContent; }
    };
    auto app = UIApplication::sharedApplication();
    delegate->window_->setRootViewController(std::make_shared<LightContent>());
    delegate->window_->makeKeyAndVisible();
    app->setStatusBarStyle(UIStatusBarStyleDefault);
    bool completed = false;
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    // While the overlay is up, the app keeps the style set before the show.
    EXPECT_EQ(app->statusBarStyle(), UIStatusBarStyleDefault);
    // The completion already sees the controller's preferred style, so the update happens before
    // the completion runs.
    OVProgressHUD::dismissWithCompletion([&] {
        completed = true;
        EXPECT_EQ(UIApplication::sharedApplication()->statusBarStyle(), UIStatusBarStyleLightContent);
    });
    ManualClock::advance(0.3);
    EXPECT_TRUE(completed);
    EXPECT_EQ(app->statusBarStyle(), UIStatusBarStyleLightContent);
    // Cleared so later tests start with no root controller.
    delegate->window_->setRootViewController(nullptr);
}

// In landscape the keyboard's height on screen is its frame's width.
TEST_F(OverlayTest, KeyboardInLandscapeTakesItsWidth) {
    auto app = UIApplication::sharedApplication();
    delegate->window_->setRootViewController(std::make_shared<UIViewController>());
    delegate->window_->makeKeyAndVisible();
    // A device turned landscape-left gives the interface landscape-right, since the two
    // orientations are mirrored.
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationLandscapeLeft);
    UIViewController::attemptRotationToDeviceOrientation();
    ASSERT_EQ(app->statusBarOrientation(), UIInterfaceOrientationLandscapeRight);
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    auto view = OVProgressHUD::sharedView();
    const double height = delegate->window_->bounds().size.height;
    // The centre sits at floor(height × 0.45), worked with the float constant, so the expected
    // value matches exactly.
    EXPECT_EQ(view->hudView()->center().y, std::floor(float(height * double(0.45f))));
    // A keyboard frame as the platform reports it in landscape: narrow and tall.
    Value::Dictionary info;
    // In landscape the reported frame is 162 wide and 812 tall, and the 162 is the one taken as
    // the keyboard's height.
    info[Value(UIKeyboardFrameBeginUserInfoKey)] = Value(CGRectMake(0, 0, 162, 812));
    info[Value(UIKeyboardAnimationDurationUserInfoKey)] = Value(0.0);
    NSNotificationCenter::defaultCenter()->postNotificationName(UIKeyboardDidShowNotification, Value(), Value(info));
    double status = app->statusBarFrame().size.height;
    // The keyboard's height is taken from the usable space: floor((height + 2 × status − 162) ×
    // 0.45).
    EXPECT_EQ(view->hudView()->center().y, std::floor(float((height + 2 * status - 162) * double(0.45f))));
    NSNotificationCenter::defaultCenter()->postNotificationName(UIKeyboardDidHideNotification, Value(), Value(info));
    EXPECT_EQ(view->hudView()->center().y, std::floor(float(height * double(0.45f))));
    OVProgressHUD::dismiss();
    ManualClock::advance(0.3);
    // The portrait orientation and the root controller are restored so later tests lay out as
    // usual.
    UIDevice::currentDevice()->setOrientation(UIDeviceOrientationPortrait);
    UIViewController::attemptRotationToDeviceOrientation();
    delegate->window_->setRootViewController(nullptr);
}

// A display time, a delay or a grace period longer than the clock can count (an app keeps its
// toasts until dismissed with an unbounded minimum) never comes due.
TEST_F(OverlayTest, TimesBeyondTheClockNeverComeDue) {
    // DBL_MAX, infinity and 1e13 seconds are each tried as a minimum display time, a dismissal
    // delay and a grace period.
    const double forever[] = {DBL_MAX, HUGE_VAL, 1e13};
    for (double seconds : forever) {
        SCOPED_TRACE(seconds);
        OVProgressHUD::setMinimumDismissTimeInterval(seconds);
        OVProgressHUD::showInfoWithStatus("Kept");
        ManualClock::advance(3600);
        // After an hour on the clock, the info toast is still up.
        EXPECT_TRUE(OVProgressHUD::isVisible());
        OVProgressHUD::setMinimumDismissTimeInterval(5.0);
        // The minimum is put back first, so only the delay keeps the overlay up.
        OVProgressHUD::dismissWithDelay(seconds);
        ManualClock::advance(3600);
        EXPECT_TRUE(OVProgressHUD::isVisible());
        OVProgressHUD::dismiss();
        ManualClock::advance(1);
        EXPECT_FALSE(OVProgressHUD::isVisible());
        // A grace period as long never ends either: nothing shows.
        OVProgressHUD::setGraceTimeInterval(seconds);
        OVProgressHUD::show();
        ManualClock::advance(3600);
        EXPECT_FALSE(OVProgressHUD::isVisible());
        OVProgressHUD::setGraceTimeInterval(0);
        OVProgressHUD::dismiss();
        ManualClock::advance(1);
        take();
    }
    // A delay that is no number waits for nothing.
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    // The NaN delay makes the overlay go as soon as the clock runs.
    OVProgressHUD::dismissWithDelay(std::nan(""));
    ManualClock::advance(0.2);
    EXPECT_FALSE(OVProgressHUD::isVisible());
}

// A style number beyond the known three blurs like the light style and takes the custom
// colours, which an app may have left as none.
TEST_F(OverlayTest, AnUnknownStyleWithoutCustomColoursStillShows) {
    OVProgressHUD::setForegroundColor(nullptr);
    OVProgressHUD::setHudBackgroundColor(nullptr);
    // 7 is outside the three known styles.
    OVProgressHUD::setDefaultStyle(7);
    OVProgressHUD::showWithStatus("Odd");
    ManualClock::advance(0.2);
    EXPECT_TRUE(OVProgressHUD::isVisible());
    auto view = OVProgressHUD::sharedView();
    auto blur = std::dynamic_pointer_cast<UIBlurEffect>(view->hudView()->effect());
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->style(), UIBlurEffectStyleLight);
    EXPECT_EQ(take(), (Log{"WillAppear Odd", "DidAppear Odd"}));
    // TearDown does not restore these two colours, so they are set back here.
    OVProgressHUD::setForegroundColor(UIColor::blackColor());
    OVProgressHUD::setHudBackgroundColor(UIColor::whiteColor());
}

TEST_F(OverlayTest, HapticsOnlyWhenEnabled) {
    // With haptics off, none of the three shows records feedback.
    OVProgressHUD::showSuccessWithStatus("ok");
    OVProgressHUD::showErrorWithStatus("no");
    OVProgressHUD::showInfoWithStatus("hm");
    ManualClock::advance(0.2);
    EXPECT_TRUE(UIFeedbackGenerator::recordedFeedback().empty());
    OVProgressHUD::setHapticsEnabled(true);
    OVProgressHUD::showSuccessWithStatus("ok");
    OVProgressHUD::showErrorWithStatus("no");
    OVProgressHUD::showInfoWithStatus("hm");
    ManualClock::advance(0.2);
    // Once enabled, one feedback is recorded per show, in call order, with the codes success,
    // error and info give.
    EXPECT_EQ(UIFeedbackGenerator::recordedFeedback(),
              (std::vector<std::string>{"notification 0", "notification 2", "notification 1"}));
}

TEST_F(OverlayTest, KeyboardNotificationsMoveTheHud) {
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    auto view = OVProgressHUD::sharedView();
    // 187.5 is half of 375, and floor(812 × 0.45) = floor(365.4) = 365.
    EXPECT_EQ(view->hudView()->center(), CGPointMake(187.5, std::floor(812 * 0.45f)));
    Value::Dictionary info;
    info[Value(UIKeyboardFrameBeginUserInfoKey)] = Value(CGRectMake(0, 500, 375, 312));
    info[Value(UIKeyboardAnimationDurationUserInfoKey)] = Value(0.25);
    NSNotificationCenter::defaultCenter()->postNotificationName(UIKeyboardWillShowNotification, Value(), Value(info));
    double status = UIApplication::sharedApplication()->statusBarFrame().size.height;
    // A 312-point keyboard moves the box up to floor((812 + 2 × status − 312) × 0.45); for
    // example, with a 44-point status bar, 588 × 0.45 = 264.6 gives 264.
    EXPECT_EQ(view->hudView()->center().y, std::floor(float((812 + 2 * status - 312) * double(0.45f))));
    NSNotificationCenter::defaultCenter()->postNotificationName(UIKeyboardDidHideNotification, Value(), Value(info));
    EXPECT_EQ(view->hudView()->center().y, std::floor(812 * 0.45f));
    // Dismissed, it no longer follows the keyboard; shown again, it does.
    OVProgressHUD::dismiss();
    ManualClock::advance(0.2);
    ASSERT_FALSE(OVProgressHUD::isVisible());
    NSNotificationCenter::defaultCenter()->postNotificationName(UIKeyboardWillShowNotification, Value(), Value(info));
    // Once dismissed, the overlay stops observing the keyboard, so its centre stays put.
    EXPECT_EQ(view->hudView()->center().y, std::floor(812 * 0.45f));
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    NSNotificationCenter::defaultCenter()->postNotificationName(UIKeyboardWillShowNotification, Value(), Value(info));
    EXPECT_EQ(view->hudView()->center().y, std::floor(float((812 + 2 * status - 312) * double(0.45f))));
    // The keyboard is hidden again so the moved position does not carry into TearDown.
    NSNotificationCenter::defaultCenter()->postNotificationName(UIKeyboardDidHideNotification, Value(), Value(info));
}

TEST_F(OverlayTest, NoQualifyingWindowLeavesItUnattached) {
    // A hidden window does not qualify, so the overlay shows without a superview.
    delegate->window_->setHidden(true);
    OVProgressHUD::showWithStatus("nowhere");
    ManualClock::advance(0.2);
    EXPECT_EQ(OVProgressHUD::sharedView()->controlView()->superview(), nullptr);
    OVProgressHUD::dismiss();
    ManualClock::advance(0.3);
    // A show after the window that held it is gone.
    delegate->window_->makeKeyAndVisible();
    OVProgressHUD::show();
    ManualClock::advance(0.2);
    delegate->window_->setHidden(true);
    // The window the overlay was attached to is released while the overlay is up, and the later
    // show and dismissal must run without it.
    delegate->window_.reset();
    OVProgressHUD::showErrorWithStatus("late");
    ManualClock::advance(0.2);
    OVProgressHUD::dismiss();
    ManualClock::advance(0.3);
    // TearDown hides the delegate's window, so a new one is put back.
    delegate->window_ = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
}

TEST_F(OverlayTest, ScreenTextOfTheDarkErrorOverAList) {
    // A list straight in the app's window (no bars), so the picture is the overlay's own.
    auto rows = std::make_shared<Rows>(30);
    auto table = std::make_shared<UITableView>(delegate->window_->bounds());
    // No automatic insets, so the rows start at the top and the snapshot does not depend on the
    // safe area.
    table->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentNever);
    table->setDataSource(rows);
    delegate->window_->addSubview(table);
    table->reloadData();
    delegate->window_->layoutIfNeeded();
    OVProgressHUD::setDefaultStyle(OVProgressHUDStyleDark);
    OVProgressHUD::showErrorWithStatus("No connection");
    ManualClock::advance(0.3);
    std::string text = textSnapshot();
    const std::string golden = std::string(TEST_SOURCE_DIR) + "/golden/dark-error-over-list.txt";
    // Setting UPDATE_GOLDEN rewrites the golden file from this run; a missing file compares
    // against "(no golden)" and so fails.
    if (getenv("UPDATE_GOLDEN")) (void)NSDataFile::writeStringToFile(text, golden, true);
    EXPECT_EQ(text, NSDataFile::stringWithContentsOfFile(golden).value_or("(no golden)"));
}

// --- ring views and gradient ---

TEST(RingViews, SizesAndLayerLife) {
    // sizeThatFits ignores the size it is offered: the side is 2 × (radius + thickness / 2 + 5),
    // so radius 24 gives 60 and 18 gives 48.
    prepareEnvironment();
    auto host = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    struct Case { double radius; double side; };
    for (Case c : {Case{24, 60}, Case{18, 48}}) {
        auto spinner = std::make_shared<OVIndefiniteAnimatedView>();
        spinner->setStrokeThickness(2);
        spinner->setRadius(c.radius);
        EXPECT_EQ(spinner->sizeThatFits(CGSizeMake(500, 1)), CGSizeMake(c.side, c.side));
    }
    auto spinner = std::make_shared<OVIndefiniteAnimatedView>();
    spinner->setStrokeThickness(2);
    spinner->setRadius(24);
    host->addSubview(spinner);
    // The layer exists only while the spinner has a superview.
    auto layer = spinner->indefiniteAnimatedLayer();
    EXPECT_EQ(layer->superlayer(), spinner->layer());
    EXPECT_EQ(layer->bounds(), CGRectMake(0, 0, 60, 60));
    // The layer runs the "progress" animation, and its mask runs the "rotate" one.
    EXPECT_EQ(layer->animationKeys(), (std::vector<std::string>{"progress"}));
    ASSERT_NE(layer->mask(), nullptr);
    EXPECT_EQ(layer->mask()->animationKeys(), (std::vector<std::string>{"rotate"}));
    EXPECT_TRUE(layer->mask()->contents().isObject());  // the angle mask image
    spinner->setRadius(24);
    EXPECT_EQ(spinner->indefiniteAnimatedLayer(), layer);  // same radius: not rebuilt
    spinner->setRadius(30);
    // A new radius builds a new layer.
    EXPECT_NE(spinner->indefiniteAnimatedLayer(), layer);
    spinner->removeFromSuperview();
    // Removal from the superview drops the layer.
    EXPECT_FALSE(spinner->hasAnimatedLayer());

    auto ring = std::make_shared<OVProgressAnimatedView>();
    ring->setRadius(18);
    ring->setStrokeThickness(2);
    // Before the first strokeEnd call builds a layer, a set stroke end is not kept: the layer the
    // getter builds starts at 1.
    ring->setStrokeEnd(0.4);  // no layer yet: the new layer starts at 1
    EXPECT_EQ(ring->ringAnimatedLayer()->strokeEnd(), 1.0);
    ring->setStrokeEnd(0.4);
    EXPECT_DOUBLE_EQ(ring->ringAnimatedLayer()->strokeEnd(), 0.4);
}

// The ring's layer stays centred in the ring whatever sets its frame: a caller holding a plain
// view, key-value coding, or the superview's autoresizing (each once skipped the ring's setter).
TEST(RingViews, AnyNewFrameRecentresTheLayer) {
    // Whatever the route, the layer's centre is half the ring's new size: 80 × 80 gives (40, 40),
    // 100 × 40 gives (50, 20), and the host growing by 60 × 40 stretches the 60 × 60 ring to 120 ×
    // 100, giving (60, 50).
    prepareEnvironment();
    const struct {
        const char* how;
        std::function<void(UIView& host, OVRingView& ring)> move;
        CGPoint centre;  // of the layer, in the ring's bounds
    } cases[] = {
        {"through a plain view", [](UIView&, OVRingView& ring) { static_cast<UIView&>(ring).setFrame(CGRectMake(10, 10, 80, 80)); },
         CGPointMake(40, 40)},
        {"by key", [](UIView&, OVRingView& ring) { ring.setValue(Value(CGRectMake(0, 0, 100, 40)), "frame"); },
         CGPointMake(50, 20)},
        {"by the superview's autoresizing",
         [](UIView& host, OVRingView& ring) {
             ring.setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
             host.setFrame(CGRectMake(0, 0, 160, 140));
         },
         CGPointMake(60, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto host = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
        auto ring = std::make_shared<OVProgressAnimatedView>();
        ring->setRadius(18);
        ring->setStrokeThickness(2);
        ring->setFrame(CGRectMake(0, 0, 60, 60));
        host->addSubview(ring);
        EXPECT_EQ(ring->ringAnimatedLayer()->position(), CGPointMake(30, 30));
        c.move(*host, *ring);
        EXPECT_EQ(ring->ringAnimatedLayer()->position(), c.centre);
    }
}

// Each rebuilt layer draws the arc of the ring's current geometry and owns its path: a radius or
// thickness change gives a new arc, a return to the earlier geometry the earlier arc, and editing
// one layer's path leaves the next layer's alone.
TEST(RingViews, RebuiltLayersDrawTheCurrentArc) {
    // boxOnce attaches the spinner, reads the arc's box and detaches it again, and detaching drops
    // the layer, so each step measures a freshly built layer.
    prepareEnvironment();
    auto host = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    auto spinner = std::make_shared<OVIndefiniteAnimatedView>();
    spinner->setStrokeThickness(2);
    spinner->setRadius(24);
    auto boxOnce = [&] {
        host->addSubview(spinner);
        CGRect box = spinner->indefiniteAnimatedLayer()->path()->boundingBox();
        spinner->removeFromSuperview();
        return box;
    };
    struct Step {
        double radius, thickness;
        CGRect box;  // a whole circle of the radius around the layer's centre (radius + thickness / 2 + 5),
                     // drawn as segments (hence the tolerance)
    } steps[] = {
        {24, 2, CGRectMake(6, 6, 48, 48)}, {24, 2, CGRectMake(6, 6, 48, 48)}, {18, 2, CGRectMake(6, 6, 36, 36)},
        {18, 4, CGRectMake(7, 7, 36, 36)}, {24, 2, CGRectMake(6, 6, 48, 48)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.radius << " " << step.thickness);
        spinner->setRadius(step.radius);
        spinner->setStrokeThickness(step.thickness);
        CGRect box = boxOnce();
        EXPECT_NEAR(box.origin.x, step.box.origin.x, 0.1);
        EXPECT_NEAR(box.origin.y, step.box.origin.y, 0.1);
        EXPECT_NEAR(box.size.width, step.box.size.width, 0.1);
        EXPECT_NEAR(box.size.height, step.box.size.height, 0.1);
    }
    host->addSubview(spinner);
    // Extends one layer's path out to (500, 500); the next layer must still measure 48 wide.
    spinner->indefiniteAnimatedLayer()->path()->addLineToPoint(CGPointMake(500, 500));
    spinner->removeFromSuperview();
    EXPECT_NEAR(boxOnce().size.width, 48, 0.1);
}

// Draws at scale 1 into a 320 × 480 context with the centre at the top-left corner; index 3 of a
// pixel is its alpha, so 96 and 191 out of 255 are about 0.375 and 0.75.
TEST(RingViews, RadialGradientPixels) {
    OVRadialGradientLayer layer;
    layer.setBounds(CGRectMake(0, 0, 320, 480));
    layer.setGradientCenter(CGPointMake(0, 0));
    CGContext context(CGSizeMake(320, 480), 1);
    layer.drawInContext(context);
    auto at = [&](int x, int y) { return context.pixelAt(x, y); };
    EXPECT_LE(at(0, 0)[3], 2);            // alpha 0 at the centre
    EXPECT_NEAR(at(160, 0)[3], 96, 4);    // halfway along the radius of 320 (the shorter side): 0.375
    EXPECT_NEAR(at(0, 400)[3], 191, 2);   // beyond the radius: 0.75
    EXPECT_NEAR(at(319, 479)[3], 191, 2);
}

}  // namespace
