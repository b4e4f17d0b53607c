/*
 * Checks how injected touches become control events, gesture recognizer actions and object
 * lifetimes in the key window that KeyWindowTest provides. The TouchTest fixture places a 100×50
 * control at (100,100) and registers one action per control event. Each action appends that
 * event's name to a shared log, adding "+" when the control is highlighted at that moment, and
 * tests compare the log with the sequence they expect. ManualClock::advance puts time between
 * separate touch sequences so that they are not read as repeated taps.
 */
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIControl.h>
#include <platform_uikit/UIGestureRecognizer.h>
#include <platform_uikit/UITouchInjection.h>
#include <platform_uikit/UIWindow.h>

#include <platform_dispatch/ManualClock.h>

#include <gtest/gtest.h>

#include "KeyWindowTest.h"

namespace {

// The fixture's nine actions share one target and write to one events vector, which tests clear
// before each sequence they check.
class TouchTest : public KeyWindowTest {
protected:
    void SetUp() override {
        KeyWindowTest::SetUp();
        control = std::make_shared<UIControl>(CGRectMake(100, 100, 100, 50));
        window->addSubview(control);
        for (auto [event, name] : std::vector<std::pair<UIControlEvents, std::string>>{
                 {UIControlEventTouchDown, "down"},
                 {UIControlEventTouchDownRepeat, "repeat"},
                 {UIControlEventTouchDragInside, "dragIn"},
                 {UIControlEventTouchDragOutside, "dragOut"},
                 {UIControlEventTouchDragEnter, "enter"},
                 {UIControlEventTouchDragExit, "exit"},
                 {UIControlEventTouchUpInside, "upIn"},
                 {UIControlEventTouchUpOutside, "upOut"},
                 {UIControlEventTouchCancel, "cancel"}}) {
            // The init-capture copies the label into each action so the action keeps its own label
            // after the loop variable is gone.
            control->addTarget(target, name, [this, name = name](UIControl& c, UIEvent*) {
                events.push_back(name + (c.isHighlighted() ? "+" : ""));
            }, event);
        }
    }
    std::shared_ptr<UIControl> control;
    // The target is a plain object used only as the key for the actions;
    // TargetsAreListedAndNotHeld relies on this fixture member being its only strong reference.
    std::shared_ptr<NSObject> target = std::make_shared<NSObject>();
    std::vector<std::string> events;
};

TEST_F(TouchTest, TouchSequencesBecomeControlEvents) {
    struct Case {
        const char* name;
        // The control covers x 100–200 and y 100–150. In these cases x 250 still counts as inside,
        // while x 300 and the point (330,300) count as outside.
        std::vector<CGPoint> path;  // down, moves..., up
        std::vector<std::string> expected;
    };
    // On leaving, "dragOut" and "exit" carry no "+" because the control has already dropped its
    // highlight. On coming back, "dragIn+" and "enter+" show that it is highlighted again.
    const Case cases[] = {
        {"tap inside", {{150, 125}, {150, 125}}, {"down+", "upIn"}},
        {"drag out beyond the slop and back", {{150, 125}, {300, 125}, {150, 125}, {150, 125}},
         {"down+", "dragOut", "exit", "dragIn+", "enter+", "upIn"}},
        {"within the slop still counts as inside", {{150, 125}, {250, 125}, {250, 125}}, {"down+", "dragIn+", "upIn"}},
        {"release outside", {{150, 125}, {330, 300}, {330, 300}}, {"down+", "dragOut", "exit", "upOut"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        ManualClock::advance(1);  // no multi-tap between cases
        auto touch = UITouchInjection::touchDown(c.path.front());
        EXPECT_TRUE(control->isTracking());
        // Only the points between the first and the last are sent as moves, so a two-point path is
        // a plain down and up.
        for (std::size_t i = 1; i + 1 < c.path.size(); ++i) UITouchInjection::touchMove(touch, c.path[i]);
        UITouchInjection::touchUp(touch, c.path.back());
        EXPECT_EQ(events, c.expected);
        // After the finger lifts, the control is neither highlighted nor tracking, whichever way
        // the sequence ended.
        EXPECT_FALSE(control->isHighlighted());
        EXPECT_FALSE(control->isTracking());
    }
    // Quick second tap: a repeat.
    events.clear();
    UITouchInjection::tap({150, 125});
    // No clock advance and a 2-point offset make the second tap a repeat, so its down also sends
    // "repeat" while highlighted.
    UITouchInjection::tap({152, 125});
    EXPECT_EQ(events, (std::vector<std::string>{"down+", "upIn", "down+", "repeat+", "upIn"}));
    // Disabled: no events, touches fall through.
    events.clear();
    control->setEnabled(false);
    // The state of a disabled control is exactly UIControlStateDisabled, with no other flag set.
    EXPECT_EQ(control->state(), UIControlStateDisabled);
    UITouchInjection::tap({150, 125});
    EXPECT_TRUE(events.empty());
}

// A window let go while a finger is on it (an alert's window after a dismissal started
// elsewhere): the rest of the touch still reaches its control in its window.
TEST_F(TouchTest, AWindowLivesWhileAFingerIsOnIt) {
    // A second window holds a control at y 400–450, so the down at (150,425) lands on that
    // control.
    auto other = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
    // Away from where the other tests tap, so this touch makes no double tap of theirs.
    auto button = std::make_shared<UIControl>(CGRectMake(100, 400, 100, 50));
    other->addSubview(button);
    button->addTarget(target, "upIn", [this](UIControl&, UIEvent*) { events.push_back("upIn"); },
                      UIControlEventTouchUpInside);
    button->addTarget(target, "upOut", [this](UIControl&, UIEvent*) { events.push_back("upOut"); },
                      UIControlEventTouchUpOutside);
    other->makeKeyAndVisible();
    ManualClock::advance(1);
    auto touch = UITouchInjection::touchDown({150, 425});
    // The weak pointer watches the window's lifetime without keeping it alive.
    std::weak_ptr<UIWindow> gone = other;
    other->setHidden(true);
    // This drops the test's only named strong reference, so from here the window survives only as
    // long as something else holds it, which the next check says is the touch.
    other.reset();
    EXPECT_FALSE(gone.expired()) << "the finger holds its window";
    UITouchInjection::touchMove(touch, {160, 425});
    // The move and the release still reach the control in the hidden window and end as a touch up
    // inside.
    UITouchInjection::touchUp(touch, {160, 425});
    EXPECT_EQ(events, std::vector<std::string>{"upIn"});
    EXPECT_TRUE(gone.expired()) << "and lets it go once lifted";
}

// A gesture action that ends its own touch (cancels it) from within the touch's delivery: the
// touch is over there and then, and the rest of that delivery reaches no one.
TEST_F(TouchTest, AnActionThatCancelsItsOwnTouchEndsItThere) {
    // The view logs each touch phase it receives so that the test can see which parts of the
    // sequence reached it.
    struct LoggingView : UIView {
        using UIView::UIView;
        std::vector<std::string> seen;
        void touchesBegan(const UITouchSet&, UIEvent*) override { seen.push_back("began"); }
        void touchesMoved(const UITouchSet&, UIEvent*) override { seen.push_back("moved"); }
        void touchesEnded(const UITouchSet&, UIEvent*) override { seen.push_back("ended"); }
        void touchesCancelled(const UITouchSet&, UIEvent*) override { seen.push_back("cancelled"); }
    };
    auto surface = std::make_shared<LoggingView>(CGRectMake(0, 400, 375, 300));
    window->addSubview(surface);
    std::shared_ptr<UITouch> touch;
    int actions = 0;
    // The action captures touch by reference. It is assigned by touchDown before any move can
    // start the pan, so the action cancels the live touch.
    auto pan = std::make_shared<UIPanGestureRecognizer>(nullptr, "panned", [&](UIGestureRecognizer& r) {
        ++actions;
        if (r.state() == UIGestureRecognizerStateBegan) UITouchInjection::touchCancel(touch);
    });
    surface->addGestureRecognizer(pan);
    ManualClock::advance(1);
    touch = UITouchInjection::touchDown({100, 500});
    UITouchInjection::touchMove(touch, {100, 560});  // past the hysteresis: the pan begins
    UITouchInjection::touchMove(touch, {100, 600});  // over: nothing
    UITouchInjection::touchUp(touch, {100, 600});
    // The view never sees "moved" or "ended": after the cancel, the later move and the release
    // reach no one.
    EXPECT_EQ(surface->seen, (std::vector<std::string>{"began", "cancelled"}));
    EXPECT_EQ(actions, 2);  // began, then cancelled
    // After the cancel, the recognizer is back in the Possible state, ready for a new touch.
    EXPECT_EQ(pan->state(), UIGestureRecognizerStatePossible);
}

TEST_F(TouchTest, TargetsAreListedAndNotHeld) {
    // SetUp registered all nine actions under the same target, so the set holds just that one
    // object.
    EXPECT_EQ(control->allTargets(), std::set<std::shared_ptr<NSObject>>{target});
    EXPECT_EQ(control->actionsForTarget(target, UIControlEventTouchUpInside), std::vector<std::string>{"upIn"});
    EXPECT_TRUE(control->actionsForTarget(target, UIControlEventValueChanged).empty());
    // Removal is by target, action name and event, so the other eight registrations stay in place.
    control->removeTarget(target, "upIn", UIControlEventTouchUpInside);
    EXPECT_TRUE(control->actionsForTarget(target, UIControlEventTouchUpInside).empty());
    int anonymous = 0;
    // An action with a null target is still sent when its event fires.
    control->addTarget(nullptr, "any", [&](UIControl&, UIEvent*) { ++anonymous; }, UIControlEventValueChanged);
    control->sendActionsForControlEvents(UIControlEventValueChanged);
    EXPECT_EQ(anonymous, 1);
    std::weak_ptr<NSObject> weak = target;
    // The weak pointer expiring right after the fixture lets go shows the control keeps no strong
    // reference to its targets.
    target.reset();
    EXPECT_TRUE(weak.expired());
    events.clear();
    control->sendActionsForControlEvents(UIControlEventTouchDown);
    EXPECT_TRUE(events.empty());  // a released target's actions do not run
}

// Each change notification reads "state" back through valueForKey and records it as an integer;
// the change value passed in is ignored.
struct StateObserver : NSObject {
    std::vector<int64_t> states;
    void observeValueForKeyPath(const std::string&, NSObject* object, const Value&, void*) override {
        states.push_back(object->valueForKey("state").integerValue());
    }
};

TEST_F(TouchTest, TapRecognizerCancelsTheViewsTouchesAndIsObservable) {
    int taps = 0;
    auto tap = std::make_shared<UITapGestureRecognizer>(nullptr, "tapped", [&](UIGestureRecognizer& r) {
        ++taps;
        EXPECT_EQ(r.state(), UIGestureRecognizerStateEnded);
        // The touch is at x 150 in the window and the control starts at x 100, so the location in
        // the control is 50.
        auto p = r.locationInView(control.get());
        EXPECT_NEAR(p.x, 50, 1e-9);
    });
    control->addGestureRecognizer(tap);
    auto observer = std::make_shared<StateObserver>();
    tap->addObserver(*observer, "state", NSKeyValueObservingOptionNew);
    ManualClock::advance(1);
    UITouchInjection::tap({150, 125});
    EXPECT_EQ(taps, 1);
    // The recognizer cancels the control's touch, so the control logs its down and then "cancel"
    // instead of "upIn".
    EXPECT_EQ(events, (std::vector<std::string>{"down+", "cancel"}));
    // The observer sees Ended and then the reset to Possible; those are the two state changes this
    // tap produces.
    EXPECT_EQ(observer->states, (std::vector<int64_t>{UIGestureRecognizerStateEnded, UIGestureRecognizerStatePossible}));

    // Moving too far is no tap.
    ManualClock::advance(1);
    // A 40-point drag in 4 steps moves too far to count as a tap.
    UITouchInjection::drag({150, 125}, {190, 125}, 4);
    EXPECT_EQ(taps, 1);
    // Disabled recognizers see nothing.
    tap->setEnabled(false);
    ManualClock::advance(1);
    UITouchInjection::tap({150, 125});
    EXPECT_EQ(taps, 1);
    tap->setEnabled(true);
    // With cancelling turned off, the control gets its normal up inside while the tap is also
    // recognized.
    tap->setCancelsTouchesInView(false);
    events.clear();
    ManualClock::advance(1);
    UITouchInjection::tap({150, 125});
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(events, (std::vector<std::string>{"down+", "upIn"}));
    // The observer is removed before it goes out of scope at the end of the test.
    tap->removeObserver(*observer, "state");
}

// This delegate lets the test switch a recognizer between being allowed to begin and being
// refused.
class Refusing : public UIGestureRecognizerDelegate {
public:
    bool begin = true;
    bool gestureRecognizerShouldBegin(UIGestureRecognizer&) override { return begin; }
};

TEST_F(TouchTest, PanAndEdgePanFollowTheFinger) {
    auto surface = std::make_shared<UIView>(CGRectMake(0, 300, 375, 300));
    window->addSubview(surface);
    std::vector<std::pair<int64_t, CGPoint>> seen;
    auto pan = std::make_shared<UIPanGestureRecognizer>(nullptr, "pan", [&](UIGestureRecognizer& r) {
        auto& p = static_cast<UIPanGestureRecognizer&>(r);
        seen.emplace_back(p.state(), p.translationInView(surface.get()));
    });
    surface->addGestureRecognizer(pan);
    // Three steps from (100,400) to (160,440) give three moves and a release, which is four
    // actions. The first move is a third of (60,40), hence the translation (20, 40/3) at Began.
    UITouchInjection::drag({100, 400}, {160, 440}, 3);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, UIGestureRecognizerStateBegan);
    EXPECT_NEAR(seen[0].second.x, 20, 1e-9);
    EXPECT_NEAR(seen[0].second.y, 40.0 / 3, 1e-9);
    EXPECT_EQ(seen[2].first, UIGestureRecognizerStateChanged);
    EXPECT_EQ(seen[3].first, UIGestureRecognizerStateEnded);
    EXPECT_NEAR(seen[3].second.x, 60, 1e-9);
    EXPECT_NEAR(seen[3].second.y, 40, 1e-9);
    EXPECT_EQ(pan->state(), UIGestureRecognizerStatePossible);  // reset after the sequence

    // A delegate that refuses makes it fail; small moves never begin.
    auto refusing = std::make_shared<Refusing>();
    refusing->begin = false;
    // A delegate that refuses keeps the pan from beginning, so the drag below produces no actions.
    pan->setDelegate(refusing);
    seen.clear();
    UITouchInjection::drag({100, 400}, {160, 440}, 3);
    EXPECT_TRUE(seen.empty());
    pan->setDelegate({});
    // A move of (5,2) stays below the distance a pan needs to begin.
    UITouchInjection::drag({100, 400}, {105, 402}, 3);
    EXPECT_TRUE(seen.empty());

    // The pan is removed so that only the edge recognizer sees the next drags.
    surface->removeGestureRecognizer(pan);
    int edges = 0;
    auto edge = std::make_shared<UIScreenEdgePanGestureRecognizer>(nullptr, "edge", [&](UIGestureRecognizer& r) {
        if (r.state() == UIGestureRecognizerStateEnded) ++edges;
    });
    // Only the left edge counts; the first drag starts 5 points from it and the second starts 60
    // points away.
    edge->edges = UIRectEdgeLeft;
    surface->addGestureRecognizer(edge);
    UITouchInjection::drag({5, 400}, {120, 400}, 5);
    EXPECT_EQ(edges, 1);
    UITouchInjection::drag({60, 400}, {200, 400}, 5);  // not from the edge
    EXPECT_EQ(edges, 1);
}

}  // namespace
