#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIScrollView.h>
#include <platform_uikit/UITouchInjection.h>
#include <platform_uikit/UIWindow.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_runtime/KeyValueObserving.h>

#include <gtest/gtest.h>

#include "KeyWindowTest.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// How far past an edge content shows for a finger `overshoot` points past it, in a view
// `dimension` points long: the platform's damped formula.
double banded(double overshoot, double dimension = 600) {
    return (1 - 1 / (overshoot * 0.55 / dimension + 1)) * dimension;
}

// One "contentOffset" change as an observer saw it.
struct Seen {
    double y;
    bool dragging, decelerating;
};

struct OffsetObserver : NSObject {
    std::vector<Seen> seen;
    std::vector<std::pair<double, double>> oldNew;  // y before and after each change
    std::vector<int64_t> panStates;
    void observeValueForKeyPath(const std::string& keyPath, NSObject* object, const Value& change, void*) override {
        if (keyPath == "state") {
            panStates.push_back(object->valueForKey("state").integerValue());
            return;
        }
        auto& scroll = static_cast<UIScrollView&>(*object);
        if (keyPath == "contentOffset")
            oldNew.emplace_back(change.objectForKey(Value(NSKeyValueChangeOldKey)).CGPointValue().y,
                                change.objectForKey(Value(NSKeyValueChangeNewKey)).CGPointValue().y);
        seen.push_back({scroll.contentOffset().y, scroll.isDragging(), scroll.isDecelerating()});
    }
};

struct DelegateLog : UIScrollViewDelegate {
    std::vector<std::string> calls;
    void scrollViewWillBeginDragging(UIScrollView&) override { calls.push_back("willBeginDragging"); }
    std::optional<double> movedTargetY;  // where the delegate sends the content, if anywhere
    CGPoint velocity{}, target{};         // as the delegate was told at the last release
    void scrollViewWillEndDragging(UIScrollView&, CGPoint v, CGPoint* t) override {
        calls.push_back("willEndDragging " + std::to_string(int(t->y)));
        velocity = v;
        target = *t;
        if (movedTargetY) t->y = *movedTargetY;
    }
    void scrollViewDidEndDragging(UIScrollView&, bool decelerate) override {
        calls.push_back(std::string("didEndDragging ") + (decelerate ? "1" : "0"));
    }
    void scrollViewWillBeginDecelerating(UIScrollView&) override { calls.push_back("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(UIScrollView&) override { calls.push_back("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(UIScrollView&) override { calls.push_back("didEndScrollingAnimation"); }
};

class ScrollTest : public KeyWindowTest {
protected:
    void SetUp() override {
        KeyWindowTest::SetUp();
        // Below the top safe area, so the automatic adjustment adds nothing.
        scroll = std::make_shared<UIScrollView>(CGRectMake(0, 100, 375, 600));
        scroll->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentNever);
        scroll->setContentSize(CGSizeMake(375, 2000));
        window->addSubview(scroll);
        scroll->setDelegate(delegate);
        scroll->addObserver(*observer, "contentOffset", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld);
        scroll->panGestureRecognizer()->addObserver(*observer, "state", NSKeyValueObservingOptionNew);
    }
    void TearDown() override {
        scroll->removeObserver(*observer, "contentOffset");
        scroll->panGestureRecognizer()->removeObserver(*observer, "state");
        KeyWindowTest::TearDown();
    }
    // Down at (200, fromY), `steps` moves of `step` points each, `interval` seconds apart (0: all
    // at one moment, a finger without speed), up at once after the last.
    void drag(double fromY, double step, int steps, double interval = 0) {
        auto touch = UITouchInjection::touchDown({200, fromY});
        EXPECT_TRUE(scroll->isTracking());
        for (int i = 1; i <= steps; ++i) {
            if (interval > 0) ManualClock::advance(interval);
            UITouchInjection::touchMove(touch, {200, fromY + step * i});
        }
        UITouchInjection::touchUp(touch, {200, fromY + step * steps});
        EXPECT_FALSE(scroll->isTracking());
    }
    // Advances the clock in 60 Hz steps until the content rests (at most `seconds`); answers the
    // offsets of the steps, in order.
    std::vector<double> runToRest(double seconds = 10) {
        const std::size_t first = observer->seen.size();
        for (double t = 0; t < seconds && scroll->isDecelerating(); t += 1.0 / 60) ManualClock::advance(1.0 / 60);
        std::vector<double> out;
        for (std::size_t i = first; i < observer->seen.size(); ++i) out.push_back(observer->seen[i].y);
        return out;
    }
    std::vector<double> offsets() const {
        std::vector<double> out;
        for (auto& s : observer->seen) out.push_back(s.y);
        return out;
    }

    std::shared_ptr<UIScrollView> scroll;
    std::shared_ptr<OffsetObserver> observer = std::make_shared<OffsetObserver>();
    std::shared_ptr<DelegateLog> delegate = std::make_shared<DelegateLog>();
};

TEST_F(ScrollTest, DragPastTheTopIsRubberBandedThenBouncesBackInSixtyHertzSteps) {
    // The first 10 points are the pan's hysteresis; then the content follows the finger, damped
    // past the edge.
    drag(300, 10, 9);
    ASSERT_EQ(observer->seen.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(observer->seen[i].y, -banded(10.0 * double(i + 1)), 1e-9);
        EXPECT_TRUE(observer->seen[i].dragging);
        EXPECT_FALSE(observer->seen[i].decelerating);
    }
    EXPECT_EQ(observer->panStates,
              (std::vector<int64_t>{UIGestureRecognizerStateBegan, 2, 2, 2, 2, 2, 2, 2, 2,
                                    UIGestureRecognizerStateEnded, UIGestureRecognizerStatePossible}));
    // The change carries the offsets before and after, as the refresh controls read them.
    EXPECT_EQ(observer->oldNew.front().first, 0);
    EXPECT_NEAR(observer->oldNew.front().second, -banded(10), 1e-9);
    EXPECT_NEAR(observer->oldNew.back().first, -banded(70), 1e-9);
    EXPECT_NEAR(observer->oldNew.back().second, -banded(80), 1e-9);
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_TRUE(scroll->isDecelerating());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willBeginDragging", "willEndDragging 0", "didEndDragging 1",
                                                         "willBeginDecelerating"}));

    // The bounce settles in 0.3 s: still moving half a step before, at rest at its end.
    observer->seen.clear();
    ManualClock::advance(UIScrollView::kScrollAnimationDuration - 1.0 / 120);
    EXPECT_TRUE(scroll->isDecelerating());
    EXPECT_LT(scroll->contentOffset().y, 0);
    ManualClock::advance(1.0 / 60);
    EXPECT_FALSE(scroll->isDecelerating());
    ASSERT_EQ(observer->seen.size(), std::size_t(UIScrollView::kScrollAnimationSteps));
    double previous = -banded(80);
    for (std::size_t i = 0; i < observer->seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(observer->seen[i].dragging);
        EXPECT_TRUE(observer->seen[i].decelerating);
        EXPECT_GT(observer->seen[i].y, previous);  // always toward the edge, never past it
        EXPECT_LE(observer->seen[i].y, 0);
        previous = observer->seen[i].y;
    }
    EXPECT_DOUBLE_EQ(observer->seen.back().y, 0);
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_EQ(delegate->calls.back(), "didEndDecelerating");
    // Nothing more once at rest.
    ManualClock::advance(1);
    EXPECT_EQ(observer->seen.size(), std::size_t(UIScrollView::kScrollAnimationSteps));
}

TEST_F(ScrollTest, BounceStepsAimAtTheTargetOfTheirMoment) {
    drag(300, 10, 16);  // a 150-point pull shows the content about 72 points down
    ManualClock::advance(1.0 / 60);
    ASSERT_EQ(observer->seen.size(), 16u);  // 15 drag changes + 1 step
    ASSERT_LT(observer->seen.back().y, -54);
    // A header that starts refreshing keeps 54 points above the content.
    scroll->setContentInset(UIEdgeInsetsMake(54, 0, 0, 0));
    ManualClock::advance(1);
    EXPECT_DOUBLE_EQ(observer->seen.back().y, -54);
    EXPECT_EQ(observer->seen.size(), 15u + UIScrollView::kScrollAnimationSteps);
    for (std::size_t i = 16; i < observer->seen.size(); ++i) EXPECT_LE(observer->seen[i].y, -54);
}

TEST_F(ScrollTest, AnExplicitOffsetStopsTheBounce) {
    drag(300, 10, 9);
    ManualClock::advance(0.05);
    scroll->setContentOffset(CGPointMake(0, -54));
    EXPECT_FALSE(scroll->isDecelerating());
    auto count = observer->seen.size();
    ManualClock::advance(1);
    EXPECT_EQ(observer->seen.size(), count);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, -54);
}

TEST_F(ScrollTest, ReleaseInsideTheRangeRestsWithoutABounce) {
    scroll->setContentOffset(CGPointMake(0, 500));
    observer->seen.clear();
    drag(600, -10, 6);  // content up by 50 after the hysteresis
    EXPECT_EQ(offsets(), (std::vector<double>{510, 520, 530, 540, 550}));
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_EQ(delegate->calls.back(), "didEndDragging 0");
    ManualClock::advance(1);
    EXPECT_EQ(observer->seen.size(), 5u);
}

// The delegate may move where a released drag comes to rest; the content goes there, within
// the resting range, in the same steps as a bounce.
TEST_F(ScrollTest, ReleaseGoesWhereTheDelegateMovesTheTarget) {
    struct Case {
        const char* name;
        double movedTo;
        double rest;
        bool decelerates;
    };
    const Case cases[] = {
        {"a target inside the range", 600, 600, true},
        {"a target beyond the end overshoots it and comes back", 5000, 1400, true},
        {"a target that is no number", std::numeric_limits<double>::quiet_NaN(), 550, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock::advance(1);
        scroll->setContentOffset(CGPointMake(0, 500));
        delegate->movedTargetY = c.movedTo;
        delegate->calls.clear();
        drag(600, -10, 6);  // released at 550
        EXPECT_EQ(scroll->isDecelerating(), c.decelerates);
        const auto steps = runToRest();
        if (c.rest == 1400) EXPECT_GT(*std::max_element(steps.begin(), steps.end()), 1400);
        EXPECT_DOUBLE_EQ(scroll->contentOffset().y, c.rest);
        EXPECT_FALSE(scroll->isDecelerating());
        EXPECT_EQ(delegate->calls.back(), c.decelerates ? "didEndDecelerating" : "didEndDragging 0");
    }
}

TEST_F(ScrollTest, WhichDragsMoveTheContent) {
    struct Case {
        const char* name;
        CGSize content;
        bool bounces, alwaysBounceVertical;
        double after;  // offset at the release of a 50-point pull down
    };
    const Case cases[] = {
        {"tall content moves past the top", {375, 2000}, true, false, -banded(40)},
        {"short content stays", {375, 300}, true, false, 0},
        {"short content with always-bounce moves", {375, 300}, true, true, -banded(40)},
        {"no bounces stops at the edge", {375, 2000}, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock::advance(1);
        scroll->setContentOffset(CGPointZero);
        scroll->setContentSize(c.content);
        scroll->setBounces(c.bounces);
        scroll->setAlwaysBounceVertical(c.alwaysBounceVertical);
        auto touch = UITouchInjection::touchDown({200, 300});
        for (int i = 1; i <= 5; ++i) UITouchInjection::touchMove(touch, {200, 300.0 + 10 * i});
        EXPECT_DOUBLE_EQ(scroll->contentOffset().y, c.after);
        UITouchInjection::touchUp(touch, {200, 350});
        ManualClock::advance(1);
        EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
    }
}

TEST_F(ScrollTest, PagingComesToRestOnTheNearestPage) {
    scroll->setPagingEnabled(true);
    scroll->setContentSize(CGSizeMake(375, 2400));  // four pages of 600
    drag(650, -10, 36);  // 350 points up: nearer the second page
    ManualClock::advance(1);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 600);
    drag(650, -10, 21);  // 200 more: still nearer 600
    ManualClock::advance(1);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 600);
}

// A released fling keeps `rate` of its speed each millisecond: after t ms it has gone
// v × rate / (1 − rate) × (1 − rate^t) from where it was let go, the whole of which the delegate
// is told as the target; one the delegate moves is reached along the same curve.
TEST_F(ScrollTest, AFlingDeceleratesAlongTheFormula) {
    struct Case {
        const char* name;
        double rate;
        std::optional<double> movedTo;
    };
    const Case cases[] = {
        {"normal rate", UIScrollViewDecelerationRateNormal, std::nullopt},
        {"fast rate", UIScrollViewDecelerationRateFast, std::nullopt},
        {"a target the delegate moved", UIScrollViewDecelerationRateNormal, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock::advance(1);
        scroll->setContentOffset(CGPointMake(0, 500));
        scroll->setDecelerationRate(c.rate);
        delegate->movedTargetY = c.movedTo;
        delegate->calls.clear();
        // The finger moves 10 points up every 1/60 s: 600 points a second, 0.6 a millisecond.
        drag(650, -10, 6, 1.0 / 60);
        const double from = 550;
        EXPECT_DOUBLE_EQ(scroll->contentOffset().y, from);
        EXPECT_NEAR(delegate->velocity.y, 0.6, 1e-6);
        EXPECT_EQ(delegate->velocity.x, 0);
        const double natural = delegate->velocity.y * c.rate / (1 - c.rate);
        EXPECT_NEAR(delegate->target.y, from + natural, 1e-9);
        const double distance = c.movedTo ? *c.movedTo - from : natural;
        EXPECT_TRUE(scroll->isDecelerating());
        const auto steps = runToRest();
        ASSERT_FALSE(steps.empty());
        for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
            const double ms = 1000.0 * double(i + 1) / 60;
            EXPECT_NEAR(steps[i], from + distance * (1 - std::pow(c.rate, ms)), 0.5) << "step " << i;
        }
        EXPECT_NEAR(steps.back(), from + distance, 1e-9);
        EXPECT_FALSE(scroll->isDecelerating());
        EXPECT_EQ(delegate->calls,
                  (std::vector<std::string>{"willBeginDragging", "willEndDragging " + std::to_string(int(from + natural)),
                                            "didEndDragging 1", "willBeginDecelerating", "didEndDecelerating"}));
    }
}

// A fling that would carry the content past the end overshoots it (damped, rubber-banded) and
// bounces back to rest at the end; without bounces it stops at the end. The delegate is told the
// end as the target either way.
TEST_F(ScrollTest, AFlingPastTheEndOvershootsAndComesBackUnlessBouncesIsOff) {
    for (bool bounces : {true, false}) {
        SCOPED_TRACE(bounces ? "bounces" : "no bounces");
        ManualClock::advance(1);
        scroll->setBounces(bounces);
        scroll->setContentOffset(CGPointMake(0, 1200));
        delegate->calls.clear();
        drag(650, -30, 6, 1.0 / 60);  // 150 points up at 1.8 points a millisecond: past 1400
        EXPECT_DOUBLE_EQ(delegate->target.y, 1400);
        const auto steps = runToRest();
        const double furthest = *std::max_element(steps.begin(), steps.end());
        if (bounces) {
            EXPECT_GT(furthest, 1400 + 10);
            EXPECT_LT(furthest, 1400 + 600) << "never a whole view past the end";
        } else {
            EXPECT_DOUBLE_EQ(furthest, 1400);
        }
        EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 1400);
        EXPECT_FALSE(scroll->isDecelerating());
        EXPECT_EQ(delegate->calls.back(), "didEndDecelerating");
        EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), "didEndDecelerating"), 1);
    }
}

// A finger coming down holds decelerating content where it is; lifted there, it stays.
TEST_F(ScrollTest, AFingerCatchesAFling) {
    scroll->setContentOffset(CGPointMake(0, 500));
    drag(650, -10, 6, 1.0 / 60);
    ManualClock::advance(0.2);
    const double caught = scroll->contentOffset().y;
    EXPECT_GT(caught, 550);
    auto touch = UITouchInjection::touchDown({200, 400});
    EXPECT_FALSE(scroll->isDecelerating());
    ManualClock::advance(1);
    UITouchInjection::touchUp(touch, {200, 400});
    ManualClock::advance(1);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, caught);
}

// Paging settles on the page nearest where the fling would go, no further than the next page:
// a short flick turns the page, the same distance without speed does not.
TEST_F(ScrollTest, PagingFlipsAPageOnAFlick) {
    struct Case {
        const char* name;
        double step;
        double interval;
        double rest;
    };
    const Case cases[] = {
        {"a slow 50-point drag stays on its page", -10, 0, 0},
        {"a 50-point flick turns the page", -10, 1.0 / 60, 600},
        {"a long fast flick turns one page only", -60, 1.0 / 60, 600},
        {"a flick back from the second page", 10, 1.0 / 60, 0},
    };
    scroll->setPagingEnabled(true);
    scroll->setContentSize(CGSizeMake(375, 2400));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock::advance(1);
        scroll->setContentOffset(CGPointMake(0, c.step > 0 ? 600 : 0));
        delegate->calls.clear();
        drag(c.step > 0 ? 150 : 650, c.step, 6, c.interval);
        (void)runToRest();
        EXPECT_DOUBLE_EQ(scroll->contentOffset().y, c.rest);
        EXPECT_TRUE(std::none_of(delegate->calls.begin(), delegate->calls.end(),
                                 [](const std::string& call) { return call.rfind("willEndDragging", 0) == 0; }))
            << "no target to move while paging";
    }
}

TEST_F(ScrollTest, DecelerationRateRefusesRatesThatNeverSlowDown) {
    EXPECT_EQ(scroll->decelerationRate(), UIScrollViewDecelerationRateNormal);
    for (double bad : {1.0, 0.0, -0.5, 2.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        scroll->setDecelerationRate(bad);
        EXPECT_EQ(scroll->decelerationRate(), UIScrollViewDecelerationRateNormal);
    }
    scroll->setValue(Value(UIScrollViewDecelerationRateFast), "decelerationRate");
    EXPECT_EQ(scroll->decelerationRate(), UIScrollViewDecelerationRateFast);
}

TEST_F(ScrollTest, AnimatedOffsetChangeTakesEighteenSteps) {
    scroll->setContentOffset(CGPointMake(0, 300), true);
    EXPECT_TRUE(observer->seen.empty());
    ManualClock::advance(1);
    ASSERT_EQ(observer->seen.size(), std::size_t(UIScrollView::kScrollAnimationSteps));
    EXPECT_DOUBLE_EQ(observer->seen.back().y, 300);
    EXPECT_FALSE(observer->seen.front().decelerating);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"didEndScrollingAnimation"}));
    // Not animated: one change at once.
    scroll->setContentOffset(CGPointMake(0, 100), false);
    EXPECT_EQ(observer->seen.back().y, 100);
}

// A motion ended at once (as a host does for a key typed meanwhile) rests where running out would
// have left it, the delegate told as at its end; the clock moving on later moves nothing.
TEST_F(ScrollTest, AMotionEndedAtOnceRestsWhereRunningOutWouldHaveLeftIt) {
    const struct {
        const char* name;
        std::function<void()> start;
    } cases[] = {
        {"a bounce", [this] { drag(300, 10, 20); }},
        {"a glide", [this] {
             scroll->setContentOffset(CGPointMake(0, 500));
             drag(650, -10, 6, 1.0 / 60);
         }},
        {"a glide past the end", [this] {
             scroll->setContentOffset(CGPointMake(0, 1300));
             drag(650, -30, 6, 1.0 / 60);
         }},
        {"an animated scroll", [this] { scroll->setContentOffset(CGPointMake(0, 300), true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CGPoint rest[2];
        std::vector<std::string> calls[2];
        for (bool early : {false, true}) {
            scroll->setContentOffset(CGPointZero);
            delegate->calls.clear();
            c.start();
            EXPECT_TRUE(scroll->isDecelerating() || std::string(c.name) == "an animated scroll");
            if (early)
                EXPECT_TRUE(UIScrollView::endFirstMotionNow());
            else
                ManualClock::advance(10);
            EXPECT_FALSE(scroll->isDecelerating());
            rest[early] = scroll->contentOffset();
            calls[early] = delegate->calls;
            const std::size_t changes = observer->seen.size();
            ManualClock::advance(1);
            EXPECT_EQ(observer->seen.size(), changes) << "nothing moves when the time comes";
            EXPECT_FALSE(UIScrollView::endFirstMotionNow());
        }
        // The fling's speed is worked out from the clock's times, which round a little otherwise
        // in the second run.
        EXPECT_NEAR(rest[1].x, rest[0].x, 1e-6);
        EXPECT_NEAR(rest[1].y, rest[0].y, 1e-6);
        EXPECT_EQ(calls[1], calls[0]);
    }
}

// An offset with a NaN or infinite component is refused however it is set: the content stays
// where it was, nobody hears of a change, and nothing laid out from the bounds turns NaN.
TEST_F(ScrollTest, NonFiniteOffsetsAreRefused) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const CGPoint offsets[] = {{nan, 0}, {0, nan}, {inf, 0}, {0, -inf}, {nan, inf}};
    const struct {
        const char* how;
        std::function<void(UIScrollView&, CGPoint)> set;
    } ways[] = {
        {"at once", [](UIScrollView& s, CGPoint p) { s.setContentOffset(p); }},
        {"animated", [](UIScrollView& s, CGPoint p) { s.setContentOffset(p, true); }},
        {"by key", [](UIScrollView& s, CGPoint p) { s.setValue(Value(p), "contentOffset"); }},
    };
    auto child = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
    child->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    scroll->addSubview(child);
    scroll->setContentOffset(CGPointMake(0, 300));
    for (const auto& way : ways) {
        for (CGPoint p : offsets) {
            SCOPED_TRACE(testing::Message() << way.how << " (" << p.x << ", " << p.y << ")");
            observer->seen.clear();
            delegate->calls.clear();
            way.set(*scroll, p);
            ManualClock::advance(1);
            scroll->layoutIfNeeded();
            EXPECT_EQ(scroll->contentOffset(), CGPointMake(0, 300));
            EXPECT_TRUE(observer->seen.empty());
            EXPECT_TRUE(delegate->calls.empty());
            CGRect inWindow = child->convertRectToView(child->bounds(), nullptr);
            EXPECT_TRUE(std::isfinite(inWindow.origin.x) && std::isfinite(inWindow.origin.y));
        }
    }
}

TEST_F(ScrollTest, ScrollRectToVisibleMovesTheLeastDistance) {
    scroll->scrollRectToVisible(CGRectMake(0, 900, 375, 44), false);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 944 - 600);
    scroll->scrollRectToVisible(CGRectMake(0, 400, 375, 44), false);  // already shown
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 344);
    scroll->scrollRectToVisible(CGRectMake(0, 100, 375, 44), false);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 100);
    scroll->scrollRectToVisible(CGRectMake(0, 1990, 375, 44), false);  // clamped to the end
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 1400);
}

// An inset that shrinks under content at rest brings it back into the range (a refresh header
// giving its room back); under a finger, or while a bounce runs, the offset is left alone.
TEST_F(ScrollTest, ContentAtRestComesBackIntoRangeWhenTheInsetShrinks) {
    scroll->setContentInset(UIEdgeInsetsMake(54, 0, 0, 0));
    scroll->setContentOffset(CGPointMake(0, -54));
    scroll->setContentInset(UIEdgeInsetsZero);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
    EXPECT_EQ(observer->oldNew.back(), std::make_pair(-54.0, 0.0));

    // The far edge too: a footer's room given back at the end of the content.
    scroll->setContentInset(UIEdgeInsetsMake(0, 0, 44, 0));
    scroll->setContentOffset(CGPointMake(0, 1444));
    scroll->setContentInset(UIEdgeInsetsZero);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 1400);

    // Inside the new range nothing moves.
    scroll->setContentInset(UIEdgeInsetsMake(54, 0, 0, 0));
    scroll->setContentOffset(CGPointMake(0, 300));
    scroll->setContentInset(UIEdgeInsetsZero);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 300);

    // Under a finger the content stays where the finger holds it.
    scroll->setContentOffset(CGPointMake(0, 0));
    auto touch = UITouchInjection::touchDown({200, 300});
    for (int i = 1; i <= 9; ++i) UITouchInjection::touchMove(touch, {200, 300.0 + 10 * i});
    ASSERT_NEAR(scroll->contentOffset().y, -banded(80), 1e-9);
    scroll->setContentInset(UIEdgeInsetsMake(20, 0, 0, 0));
    scroll->setContentInset(UIEdgeInsetsZero);
    EXPECT_NEAR(scroll->contentOffset().y, -banded(80), 1e-9);
    UITouchInjection::touchUp(touch, {200, 390});
    ManualClock::advance(1);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
}

TEST_F(ScrollTest, ContentSizeAndInsetAreObservable) {
    auto sizes = std::make_shared<OffsetObserver>();
    scroll->addObserver(*sizes, "contentSize", NSKeyValueObservingOptionNew);
    scroll->setContentSize(CGSizeMake(375, 3000));
    scroll->setContentSize(CGSizeMake(375, 3000));  // unchanged: no notice
    EXPECT_EQ(sizes->seen.size(), 1u);
    scroll->removeObserver(*sizes, "contentSize");
    EXPECT_EQ(scroll->valueForKey("contentSize").CGSizeValue(), CGSizeMake(375, 3000));
}

// A scroll view's pan moved onto another scroll view drags that one, also once the scroll view
// that made it is gone.
TEST(ScrollPan, APanMovedToAnotherScrollViewDragsThatOne) {
    ManualClock::Scope clock;
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
    window->makeKeyAndVisible();
    auto makeScroll = [&](double y) {
        auto scroll = std::make_shared<UIScrollView>(CGRectMake(0, y, 375, 300));
        scroll->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentNever);
        scroll->setContentSize(CGSizeMake(375, 2000));
        window->addSubview(scroll);
        return scroll;
    };
    auto maker = makeScroll(100);
    auto other = makeScroll(450);
    auto pan = maker->panGestureRecognizer();
    other->removeGestureRecognizer(other->panGestureRecognizer());
    maker->removeGestureRecognizer(pan);
    other->addGestureRecognizer(pan);
    auto dragUp = [](double fromY) {
        auto touch = UITouchInjection::touchDown({200, fromY});
        for (int i = 1; i <= 5; ++i) UITouchInjection::touchMove(touch, {200, fromY - 10 * i});
        UITouchInjection::touchUp(touch, {200, fromY - 50});
    };
    dragUp(650);
    const double moved = other->contentOffset().y;
    EXPECT_GT(moved, 0);
    EXPECT_DOUBLE_EQ(maker->contentOffset().y, 0);
    maker->removeFromSuperview();
    maker.reset();
    ManualClock::advance(1);
    dragUp(650);
    EXPECT_DOUBLE_EQ(other->contentOffset().y, 2 * moved);
    window->setHidden(true);
}

// A scroll view that only its superview holds, taken out of it by its delegate when a layout
// pass moves its offset (content resting at the top follows a new adjusted inset), lives to the
// end of the pass and goes after it.
TEST(ScrollInsets, AViewTakenAwayWhileItsInsetIsRefreshedLivesToTheEndOfThePass) {
    struct Removing : UIScrollViewDelegate {
        std::weak_ptr<UIScrollView> view;
        bool removed = false, aliveAfterRemoval = false;
        void scrollViewDidScroll(UIScrollView& scroll) override {
            if (removed) return;
            removed = true;
            scroll.removeFromSuperview();
            aliveAfterRemoval = !view.expired();
        }
    };
    ManualClock::Scope clock;
    UIApplication::sharedApplication()->resetForTesting();
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
    window->makeKeyAndVisible();
    auto holder = std::make_shared<UIView>(window->bounds());
    window->addSubview(holder);
    auto removing = std::make_shared<Removing>();
    {
        auto own = std::make_shared<UIScrollView>(holder->bounds());
        own->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentNever);
        own->setContentSize(CGSizeMake(375, 2000));
        own->setDelegate(removing);
        holder->addSubview(own);
        removing->view = own;
        // Under the status bar from here: the next pass moves content resting at the top below it.
        own->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentAlways);
    }
    window->layoutIfNeeded();
    EXPECT_TRUE(removing->removed);
    EXPECT_TRUE(removing->aliveAfterRemoval) << "the pass holds the view";
    EXPECT_TRUE(removing->view.expired()) << "and lets it go at its end";
    window->setHidden(true);
    UIApplication::sharedApplication()->resetForTesting();
}

TEST(ScrollInsets, ContentRestingAtTheTopFollowsTheSafeArea) {
    ManualClock::Scope clock;
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
    window->makeKeyAndVisible();
    double top = window->safeAreaInsets().top;
    ASSERT_GT(top, 0);
    auto scroll = std::make_shared<UIScrollView>(window->bounds());
    scroll->setContentSize(CGSizeMake(375, 3000));
    window->addSubview(scroll);
    // Moving under the status bar: the content starts below it.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, -top);
    // A content inset change (a refresh header showing) moves nothing by itself.
    scroll->setContentInset(UIEdgeInsetsMake(54, 0, 0, 0));
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, -top);
    EXPECT_DOUBLE_EQ(scroll->adjustedContentInset().top, 54 + top);
    // Content scrolled away stays where it is when the adjustment changes.
    scroll->setContentOffset(CGPointMake(0, 500));
    scroll->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentNever);
    scroll->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 500);
    window->setHidden(true);
}

// The adjusted inset, read again and again while nothing in the view tree changes, follows the
// main screen when only the screen changes: a tall screen's safe area, a short one's and back.
TEST(ScrollInsets, AdjustedInsetFollowsTheScreenWhenNothingElseChanged) {
    ManualClock::Scope clock;
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
    window->makeKeyAndVisible();
    auto scroll = std::make_shared<UIScrollView>(window->bounds());
    window->addSubview(scroll);
    scroll->setContentSize(CGSizeMake(375, 3000));
    struct Case {
        const char* spec;
        double top, bottom;
    };
    const Case cases[] = {{"375x812@3", 44, 34}, {"375x667@2", 20, 0}, {"414x896@2", 44, 34}, {"320x568@2", 20, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        UIScreen::setMainScreenSpecForTesting(std::string(c.spec));
        for (int read = 1; read <= 3; ++read) {
            SCOPED_TRACE(read);
            const UIEdgeInsets in = scroll->adjustedContentInset();
            EXPECT_DOUBLE_EQ(in.top, c.top);
            EXPECT_DOUBLE_EQ(in.bottom, c.bottom);
        }
    }
    UIScreen::setMainScreenSpecForTesting(std::nullopt);
    window->setHidden(true);
}

// The adjusted inset, once read (and read again while nothing changed), follows a change of any
// one thing it is worked out from: each case reads it twice, makes one change and reads it again.
// Windows take the 375 x 812 screen's insets: 44 at the top and 34 at the bottom.
TEST(ScrollInsets, AdjustedInsetFollowsEachOfItsInputsAlone) {
    // Reads the adjusted inset as a change of the content inset begins.
    struct InsetReader : NSObject {
        void observeValueForKeyPath(const std::string&, NSObject* object, const Value&, void*) override {
            static_cast<UIScrollView*>(object)->adjustedContentInset();
        }
    };
    struct Scene {
        std::shared_ptr<UIWindow> window;
        std::shared_ptr<UIView> container;
        std::shared_ptr<UIScrollView> scroll;
        std::shared_ptr<InsetReader> reader;
    };
    struct Case {
        const char* name;
        std::function<void(Scene&)> setUp;
        std::function<void(Scene&)> change;
        UIEdgeInsets before, after;
    };
    const UIEdgeInsets safe = UIEdgeInsetsMake(44, 0, 34, 0), none = UIEdgeInsetsZero;
    auto scrollableAxes = [](CGSize content) {
        return [content](Scene& s) {
            s.scroll->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentScrollableAxes);
            s.scroll->setContentSize(content);
        };
    };
    auto nothing = [](Scene&) {};
    const Case cases[] = {
        {"content inset", nothing, [](Scene& s) { s.scroll->setContentInset(UIEdgeInsetsMake(10, 0, 5, 0)); }, safe,
         UIEdgeInsetsMake(54, 0, 39, 0)},
        {"content inset, read as its change begins",
         [](Scene& s) {
             s.reader = std::make_shared<InsetReader>();
             s.scroll->addObserver(*s.reader, "contentInset", NSKeyValueObservingOptionPrior);
         },
         [](Scene& s) { s.scroll->setContentInset(UIEdgeInsetsMake(10, 0, 5, 0)); }, safe,
         UIEdgeInsetsMake(54, 0, 39, 0)},
        {"adjustment behaviour", nothing,
         [](Scene& s) { s.scroll->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentNever); }, safe,
         none},
        {"content size, scrollable axes", scrollableAxes({375, 300}),
         [](Scene& s) { s.scroll->setContentSize(CGSizeMake(375, 3000)); }, none, safe},
        {"scrolling disabled, scrollable axes", scrollableAxes({375, 3000}),
         [](Scene& s) { s.scroll->setScrollEnabled(false); }, safe, none},
        {"always bouncing vertically, scrollable axes", scrollableAxes({375, 300}),
         [](Scene& s) { s.scroll->setAlwaysBounceVertical(true); }, none, safe},
        {"always bouncing sideways, scrollable axes",
         [&](Scene& s) {
             scrollableAxes({375, 3000})(s);
             s.scroll->setControllerSafeAreaInsets(UIEdgeInsetsMake(0, 16, 0, 0));
         },
         [](Scene& s) { s.scroll->setAlwaysBounceHorizontal(true); }, safe, UIEdgeInsetsMake(44, 16, 34, 0)},
        {"view made shorter, scrollable axes", scrollableAxes({375, 700}),
         [](Scene& s) { s.scroll->setFrame(CGRectMake(0, 0, 375, 600)); }, none, UIEdgeInsetsMake(44, 0, 0, 0)},
        {"view moved down", nothing, [](Scene& s) { s.scroll->setFrame(CGRectMake(0, 100, 375, 600)); }, safe, none},
        {"superview moved down", nothing, [](Scene& s) { s.container->setFrame(CGRectMake(0, 100, 375, 812)); },
         safe, UIEdgeInsetsMake(0, 0, 134, 0)},
        {"controller insets", nothing,
         [](Scene& s) { s.scroll->setControllerSafeAreaInsets(UIEdgeInsetsMake(20, 0, 0, 0)); }, safe,
         UIEdgeInsetsMake(64, 0, 34, 0)},
        {"its own offset", nothing, [](Scene& s) { s.scroll->setContentOffset(CGPointMake(0, 300)); }, safe, safe},
        {"moved to another window",
         nothing,
         [](Scene& s) {
             s.window->setHidden(true);
             s.window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 600));
             s.window->makeKeyAndVisible();
             s.window->addSubview(s.container);
         },
         safe, UIEdgeInsetsMake(44, 0, 246, 0)},
        {"version before 11", nothing,
         [](Scene&) { NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{10, 3, 0}); }, safe,
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock::Scope clock;
        Scene s;
        s.window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
        s.window->makeKeyAndVisible();
        s.container = std::make_shared<UIView>(s.window->bounds());
        s.window->addSubview(s.container);
        s.scroll = std::make_shared<UIScrollView>(s.window->bounds());
        s.scroll->setContentSize(CGSizeMake(375, 3000));
        s.container->addSubview(s.scroll);
        c.setUp(s);
        EXPECT_EQ(s.scroll->adjustedContentInset(), c.before);
        EXPECT_EQ(s.scroll->adjustedContentInset(), c.before);
        c.change(s);
        EXPECT_EQ(s.scroll->adjustedContentInset(), c.after);
        EXPECT_EQ(s.scroll->adjustedContentInset(), c.after);
        NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
        if (s.reader) s.scroll->removeObserver(*s.reader, "contentInset");
        s.window->setHidden(true);
    }
}

TEST(ScrollInsets, AdjustedInsetAddsTheSafeAreaOnTheScrollingAxis) {
    ManualClock::Scope clock;
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
    window->makeKeyAndVisible();
    UIEdgeInsets safe = window->safeAreaInsets();
    ASSERT_GT(safe.top, 0);
    auto scroll = std::make_shared<UIScrollView>(window->bounds());
    window->addSubview(scroll);
    scroll->setContentInset(UIEdgeInsetsMake(10, 0, 5, 0));
    struct Case {
        const char* name;
        UIScrollViewContentInsetAdjustmentBehavior behavior;
        CGSize content;
        UIEdgeInsets expected;
    };
    const Case cases[] = {
        {"automatic", UIScrollViewContentInsetAdjustmentAutomatic, {375, 300},
         UIEdgeInsetsMake(10 + safe.top, 0, 5 + safe.bottom, 0)},
        {"scrollable axes, short content", UIScrollViewContentInsetAdjustmentScrollableAxes, {375, 300},
         UIEdgeInsetsMake(10, 0, 5, 0)},
        {"scrollable axes, tall content", UIScrollViewContentInsetAdjustmentScrollableAxes, {375, 3000},
         UIEdgeInsetsMake(10 + safe.top, 0, 5 + safe.bottom, 0)},
        {"never", UIScrollViewContentInsetAdjustmentNever, {375, 3000}, UIEdgeInsetsMake(10, 0, 5, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scroll->setContentInsetAdjustmentBehavior(c.behavior);
        scroll->setContentSize(c.content);
        EXPECT_EQ(scroll->adjustedContentInset(), c.expected);
        EXPECT_DOUBLE_EQ(scroll->minimumContentOffset().y, -c.expected.top);
    }
    EXPECT_TRUE(scroll->respondsToSelector("adjustedContentInset"));
    // Before 11 there is no adjusted inset.
    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{10, 3, 0});
    EXPECT_FALSE(scroll->respondsToSelector("adjustedContentInset"));
    scroll->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentAutomatic);
    EXPECT_EQ(scroll->adjustedContentInset(), UIEdgeInsetsMake(10, 0, 5, 0));
    NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
    window->setHidden(true);
}

}  // namespace
