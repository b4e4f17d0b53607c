/*
 * Exercises a UIKit-style view hierarchy through GoogleTest cases: coordinate conversion, hit
 * testing, autoresizing, subview and sublayer ordering, lifecycle callbacks, trait and tint
 * propagation, the end-of-turn layout and display passes, safe areas, the responder chain and
 * accessibility notifications. Small UIView subclasses each override one hook to log, count or
 * change the tree from inside a callback. That lets the tests check the order of callbacks, and
 * check that walks over a subview list go on correctly when the list changes under them. Tests
 * that need a window use the WindowTest fixture, which resets the shared application around each
 * test and spins the main run loop one turn at a time to trigger the deferred passes.
 */
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIControl.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIView.h>
#include <platform_uikit/UIWindow.h>

#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSProcessInfo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace {

// Compares both coordinates within 1e-9, so results from trigonometry still match exact expected
// points; for example, the cosine of M_PI / 2 is not exactly zero in floating point.
bool near(CGPoint a, CGPoint b) { return std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9; }

// Logs its lifecycle and trait callbacks under its name into a shared vector, and counts layouts
// and draws. Logging happens only once log is set, so instances used just for counting need no
// vector.
class RecordingView : public UIView {
public:
    using UIView::UIView;
    // Not owned; the test's vector must outlive every callback that writes to it.
    std::vector<std::string>* log = nullptr;
    std::string name;
    int layouts = 0;
    int draws = 0;
    // Runs inside drawRect, which lets a test ask for more display from within the display pass
    // itself.
    std::function<void()> onDraw;
    // Claiming content makes the display pass call drawRect for this view, and that call is what
    // draws counts.
    bool drawsContent() const override { return true; }
    void drawRect(CGRect) override {
        ++draws;
        if (onDraw) onDraw();
    }
    void layoutSubviews() override {
        ++layouts;
        if (log) log->push_back(name + " layout");
    }
    void willMoveToSuperview(UIView* s) override {
        if (log) log->push_back(name + (s ? " willMoveToSuperview" : " willMoveToSuperview(null)"));
    }
    void didMoveToSuperview() override {
        if (log) log->push_back(name + " didMoveToSuperview");
    }
    void willMoveToWindow(UIWindow* w) override {
        if (log) log->push_back(name + (w ? " willMoveToWindow" : " willMoveToWindow(null)"));
    }
    void didMoveToWindow() override {
        if (log) log->push_back(name + " didMoveToWindow");
    }
    // Calls the base first, so traitCollection already holds the new traits when the style is
    // logged as its integer value.
    void traitCollectionDidChange(const UITraitCollection* previous) override {
        UIView::traitCollectionDidChange(previous);
        if (log) log->push_back(name + " traits " + std::to_string(traitCollection()->userInterfaceStyle()));
    }
};

TEST(UIView, ConversionsThroughNestedBoundsOriginsAndTransforms) {
    auto root = std::make_shared<UIView>(CGRectMake(0, 0, 400, 400));
    auto a = std::make_shared<UIView>(CGRectMake(10, 20, 200, 200));
    auto b = std::make_shared<UIView>(CGRectMake(5, 5, 100, 100));
    // Builds root > a > b. With a at (10, 20) and b at (5, 5), b's origin lies at (15, 25) in the
    // root before any bounds or transform change.
    root->addSubview(a);
    a->addSubview(b);
    struct Case {
        const char* name;
        std::function<void()> setup;
        CGPoint inB;
        CGPoint inRoot;
    };
    // Scrolling a's bounds origin to y 30 lifts b's origin to (15, 25 − 30) = (15, −5). Scaling b
    // by 2 about its centre (55, 55 in a) sends its corner, 50 from the centre, to 100 away: (−45,
    // −45) in a, so (−35, −25) in the root. Rotating by π/2 turns b's (50, 0), offset (0, −50)
    // from the centre, into offset (50, 0): (105, 55) in a and (115, 75) in the root.
    const Case cases[] = {
        {"plain offsets", [] {}, {0, 0}, {15, 25}},
        {"scrolled parent", [&] { a->setBounds(CGRectMake(0, 30, 200, 200)); }, {0, 0}, {15, -5}},
        {"scaled child", [&] { b->setTransform(CGAffineTransformMakeScale(2, 2)); }, {0, 0}, {-35, -25}},
        {"rotated child", [&] { b->setTransform(CGAffineTransformMakeRotation(M_PI / 2)); }, {50, 0}, {115, 75}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's setup, so each case starts from the plain offsets.
        a->setBounds(CGRectMake(0, 0, 200, 200));
        b->setTransform(CGAffineTransformIdentity);
        c.setup();
        CGPoint out = b->convertPointToView(c.inB, root.get());
        EXPECT_TRUE(near(out, c.inRoot)) << out.x << "," << out.y;
        // Converting back checks the inverse path through the same bounds origin and transform.
        CGPoint back = b->convertPointFromView(c.inRoot, root.get());
        EXPECT_TRUE(near(back, c.inB)) << back.x << "," << back.y;
    }
    // The frame encloses the transformed box: a size of 200 around the unchanged centre (55, 55)
    // gives origin (−45, −45), while bounds keep the untransformed 100 × 100.
    b->setTransform(CGAffineTransformMakeScale(2, 2));
    EXPECT_EQ(b->frame(), CGRectMake(-45, -45, 200, 200));
    EXPECT_EQ(b->bounds().size, CGSizeMake(100, 100));
    EXPECT_EQ(b->convertRectToView(b->bounds(), root.get()), CGRectMake(-35, -25, 200, 200));
}

// Claims a band 50 points wide just left of its own bounds and falls back to the default test
// elsewhere, counting every time it is asked.
class HitView : public UIView {
public:
    using UIView::UIView;
    int asked = 0;
    // Counting here records that the root consulted this override even for points outside its
    // frame.
    UIViewPtr hitTest(CGPoint p, UIEvent* e) override {
        ++asked;
        // Answers for a region beyond its own bounds.
        if (p.x >= -50 && p.x < 0 && p.y >= 0 && p.y < 10) return std::static_pointer_cast<UIView>(shared_from_this());
        return UIView::hitTest(p, e);
    }
};

TEST(UIView, HitTestFrontToBackSkippingHiddenTransparentAndInert) {
    auto root = std::make_shared<UIView>(CGRectMake(0, 0, 300, 300));
    auto back = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    auto front = std::make_shared<UIView>(CGRectMake(50, 50, 100, 100));
    auto outside = std::make_shared<HitView>(CGRectMake(250, 0, 40, 10));
    // Subviews are added back to front, so front, added after back, is checked first where the two
    // overlap.
    root->addSubview(back);
    root->addSubview(front);
    root->addSubview(outside);
    struct Case {
        const char* name;
        std::function<void()> setup;
        CGPoint point;
        UIView* expected;
    };
    // Alpha 0.01 counts as transparent and 0.02 as visible. For the override, the point (220, 5)
    // is (−30, 5) in outside's space, inside its claimed band. After outside moves to x 320, the
    // point (290, 5) again converts to (−30, 5) and is still answered, because the point itself
    // lies within the root.
    const Case cases[] = {
        {"front wins the overlap", [] {}, {60, 60}, front.get()},
        {"back alone", [] {}, {10, 10}, back.get()},
        {"hidden front", [&] { front->setHidden(true); }, {60, 60}, back.get()},
        {"transparent front", [&] { front->setAlpha(0.01); }, {60, 60}, back.get()},
        {"barely visible front", [&] { front->setAlpha(0.02); }, {60, 60}, front.get()},
        {"inert front", [&] { front->setUserInteractionEnabled(false); }, {60, 60}, back.get()},
        {"empty area hits the root", [] {}, {200, 200}, root.get()},
        {"override answers outside its bounds", [] {}, {220, 5}, outside.get()},
        {"override even outside the root", [&] { outside->setFrame(CGRectMake(320, 0, 40, 10)); }, {290, 5},
         outside.get()},
        {"inert root hits nothing", [&] { root->setUserInteractionEnabled(false); }, {10, 10}, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores every flag a setup may change, because all cases share one tree.
        for (auto& v : {back, front}) {
            v->setHidden(false);
            v->setAlpha(1);
            v->setUserInteractionEnabled(true);
        }
        root->setUserInteractionEnabled(true);
        outside->setFrame(CGRectMake(250, 0, 40, 10));
        c.setup();
        EXPECT_EQ(root->hitTest(c.point, nullptr).get(), c.expected);
    }
    // Proves the override was actually asked, not only that the expected view came back.
    EXPECT_GT(outside->asked, 0);
}

// A superview that lets touches reach its subviews wherever they are.
class ReachingView : public UIView {
public:
    using UIView::UIView;
    // Refuses in the same three cases as the default test: hidden, no interaction, or alpha at or
    // below 0.01. Otherwise it asks its subviews topmost first, with the point converted into
    // each, without first checking its own bounds. Only if no subview answers does it defer to the
    // default test.
    UIViewPtr hitTest(CGPoint p, UIEvent* e) override {
        if (isHidden() || !isUserInteractionEnabled() || alpha() <= 0.01) return nullptr;
        for (auto it = subviews().rbegin(); it != subviews().rend(); ++it)
            if (auto hit = (*it)->hitTest((*it)->convertPointFromView(p, this), e)) return hit;
        return UIView::hitTest(p, e);
    }
};

// Outside a view none of its subviews is asked, clipping or not: a subview hanging out of its
// superview gets touches there only when the superview overrides hit testing.
TEST(UIView, HitTestAsksNoSubviewsOutsideTheView) {
    // The child at (20, −40, 60, 60) spans (120, 60) to (180, 120) in the root. So (150, 110) lies
    // in both parent and child, while (150, 80) lies only in the child's part above the parent's
    // top edge at y 100.
    struct Case {
        const char* name;
        std::function<void(UIView& parent, UIView& child)> setup;
        bool reaching;       // the parent overrides hit testing
        CGPoint point;       // in the root's space
        const char* expected;  // "child", "parent", "root" or nothing
    };
    // The parent, at (100, 100) and 100 × 100, holds a child hanging out over its top edge.
    const Case cases[] = {
        {"the child's part inside the parent", [](UIView&, UIView&) {}, false, {150, 110}, "child"},
        {"the child's part outside the parent", [](UIView&, UIView&) {}, false, {150, 80}, "root"},
        {"outside a clipping parent", [](UIView& p, UIView&) { p.setClipsToBounds(true); }, false, {150, 80}, "root"},
        {"outside a parent that reaches out", [](UIView&, UIView&) {}, true, {150, 80}, "child"},
        {"a clipping parent that reaches out", [](UIView& p, UIView&) { p.setClipsToBounds(true); }, true, {150, 80},
         "child"},
        {"a hidden child", [](UIView&, UIView& c) { c.setHidden(true); }, true, {150, 80}, "root"},
        {"a child at alpha 0.01", [](UIView&, UIView& c) { c.setAlpha(0.01); }, true, {150, 110}, "parent"},
        {"a child at alpha 0.02", [](UIView&, UIView& c) { c.setAlpha(0.02); }, true, {150, 110}, "child"},
        {"a child without interaction", [](UIView&, UIView& c) { c.setUserInteractionEnabled(false); }, true,
         {150, 110}, "parent"},
        {"a parent without interaction", [](UIView& p, UIView&) { p.setUserInteractionEnabled(false); }, true,
         {150, 110}, "root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a fresh tree for each case, since setups change flags and the parent's class
        // differs by case.
        auto root = std::make_shared<UIView>(CGRectMake(0, 0, 300, 300));
        UIViewPtr parent = c.reaching ? std::make_shared<ReachingView>(CGRectMake(100, 100, 100, 100))
                                      : std::make_shared<UIView>(CGRectMake(100, 100, 100, 100));
        auto child = std::make_shared<UIView>(CGRectMake(20, -40, 60, 60));
        root->addSubview(parent);
        parent->addSubview(child);
        c.setup(*parent, *child);
        const std::map<std::string, UIView*> named{{"child", child.get()}, {"parent", parent.get()}, {"root", root.get()}};
        // named.at throws for a name not in the map, so every expected string must be one of the
        // three names. In the hidden-child case the reaching parent gets nothing from the child
        // and its fallback returns nothing for a point above it, so the root answers.
        UIView* expected = c.expected ? named.at(c.expected) : nullptr;
        EXPECT_EQ(root->hitTest(c.point, nullptr).get(), expected);
    }
}

TEST(UIView, AutoresizingSharesTheChangeAmongFlexibleParts) {
    // The parent grows by 100 in width and 50 in height, and an axis's change is shared among its
    // flexible parts in proportion to their current sizes. With both side margins flexible, left
    // 10 and right 40 split the 100 as 20 and 80, so x becomes 30. Vertically, 10 of 50 gives y
    // 20. With left margin and width flexible, 10 and 50 share the 100 as 16.67 and 83.33, giving
    // x 26.67 and width 133.33.
    struct Case {
        uint64_t mask;
        CGRect expected;
    };
    // Parent 100 × 100 → 200 × 150; child at (10, 10, 50, 50).
    const Case cases[] = {
        {UIViewAutoresizingNone, CGRectMake(10, 10, 50, 50)},
        {UIViewAutoresizingFlexibleWidth, CGRectMake(10, 10, 150, 50)},
        {UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight, CGRectMake(10, 10, 150, 100)},
        {UIViewAutoresizingFlexibleLeftMargin, CGRectMake(110, 10, 50, 50)},
        {UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin, CGRectMake(30, 10, 50, 50)},
        {UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin, CGRectMake(10, 20, 50, 50)},
        {UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleWidth, CGRectMake(26.6666666666667, 10, 133.333333333333, 50)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mask);
        auto parent = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
        auto child = std::make_shared<UIView>(CGRectMake(10, 10, 50, 50));
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // Resizing the parent after the child joined is what triggers the autoresize; the child's
        // mask was set before it was added.
        parent->setFrame(CGRectMake(0, 0, 200, 150));
        auto f = child->frame();
        // Compared with a tolerance because the proportional split yields thirds.
        EXPECT_NEAR(f.origin.x, c.expected.origin.x, 1e-6);
        EXPECT_NEAR(f.origin.y, c.expected.origin.y, 1e-6);
        EXPECT_NEAR(f.size.width, c.expected.size.width, 1e-6);
        EXPECT_NEAR(f.size.height, c.expected.size.height, 1e-6);
    }
}

// Changes the parent's subviews from inside a subview's frame change.
struct ReshufflingObserver : NSObject {
    // Not owned; the test keeps the parent alive for as long as the observer is registered.
    UIView* parent = nullptr;
    UIViewPtr leaving;
    std::vector<UIViewPtr> added;
    // On its first notification it removes leaving, and std::exchange clears the pointer so later
    // notifications cannot remove it again. Every notification appends 16 new subviews, which
    // grows the parent's list during whatever walk sent the notification.
    void observeValueForKeyPath(const std::string&, NSObject*, const Value&, void*) override {
        if (leaving) std::exchange(leaving, nullptr)->removeFromSuperview();
        for (int i = 0; i < 16; ++i) parent->addSubview(added.emplace_back(std::make_shared<UIView>()));
    }
};

TEST(UIView, AutoresizingWhileAFrameObserverChangesTheSubviews) {
    // The observer of the first subview's frame removes the second and adds more (the list
    // grows past its room): the pass goes on over the subviews it started with.
    auto parent = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    auto first = std::make_shared<UIView>(CGRectMake(0, 0, 50, 50));
    auto second = std::make_shared<UIView>(CGRectMake(0, 0, 50, 50));
    auto third = std::make_shared<UIView>(CGRectMake(0, 0, 50, 50));
    for (auto& v : {first, second, third}) {
        v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        parent->addSubview(v);
    }
    auto observer = std::make_shared<ReshufflingObserver>();
    observer->parent = parent.get();
    observer->leaving = second;
    // Only first is observed, so the reshuffle happens when the autoresize pass changes first's
    // frame.
    first->addObserver(*observer, "frame", NSKeyValueObservingOptionNew);
    parent->setFrame(CGRectMake(0, 0, 200, 100));
    // Removed before the checks, so no later frame change reaches the observer.
    first->removeObserver(*observer, "frame");
    EXPECT_EQ(first->frame().size.width, 150);
    EXPECT_EQ(second->frame().size.width, 50);  // gone before its turn
    EXPECT_EQ(third->frame().size.width, 150);
    // Three views, one removed and 16 added: 3 − 1 + 16 = 18. That count also shows the observer
    // fired once.
    EXPECT_EQ(parent->subviews().size(), 18u);
}

// Adds views beside itself (to its superview) in its first layout.
class CrowdingView : public UIView {
public:
    using UIView::UIView;
    int layouts = 0;
    // Runs the base layout, then adds 16 plain views to its superview only on its first pass,
    // because layouts is 0 before the post-increment. A later layout does not grow the list again.
    // The view must have a superview when it is laid out.
    void layoutSubviews() override {
        UIView::layoutSubviews();
        if (layouts++ == 0)
            for (int i = 0; i < 16; ++i) superview()->addSubview(std::make_shared<UIView>());
    }
};

TEST(UIView, ALayoutThatAddsViewsToItsSuperviewDuringThePass) {
    // The pass over the parent's subviews goes on after the list grew past its room.
    auto parent = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    auto crowding = std::make_shared<CrowdingView>(CGRectMake(0, 0, 10, 10));
    auto after = std::make_shared<CrowdingView>(CGRectMake(0, 0, 10, 10));
    parent->addSubview(crowding);
    parent->addSubview(after);
    // Both views are flagged, so the parent's pass has two views to lay out, the second after the
    // list has grown.
    crowding->setNeedsLayout();
    after->setNeedsLayout();
    parent->layoutIfNeeded();
    EXPECT_EQ(crowding->layouts, 1);
    EXPECT_EQ(after->layouts, 1);
    // Two views each add 16 once: 2 + 32 = 34.
    EXPECT_EQ(parent->subviews().size(), 34u);
}

// Counts the geometry it is given through its own setters.
class GeometryCountingView : public UIView {
public:
    using UIView::UIView;
    // Counts calls per setter. Each override forwards to the base, so the geometry still changes
    // as usual.
    int frames = 0, boundsSet = 0, centres = 0;
    void setFrame(CGRect frame) override {
        ++frames;
        UIView::setFrame(frame);
    }
    void setBounds(CGRect bounds) override {
        ++boundsSet;
        UIView::setBounds(bounds);
    }
    void setCenter(CGPoint center) override {
        ++centres;
        UIView::setCenter(center);
    }
};

// Whoever sets a view's geometry (a caller holding a plain view, key-value coding, the superview's
// autoresizing, an animation) reaches the subclass's own setter: it was skipped before.
TEST(UIView, GeometrySettersReachASubclassOverride) {
    // Each case sets geometry one way and expects exactly one call on the matching override and
    // none on the others. The view starts at (0, 0, 20, 20) with centre (10, 10). A centre of (50,
    // 50) moves the frame to (40, 40). Bounds of 40 × 40 keep the centre, giving (−10, −10, 40,
    // 40). A centre of (0, 0) gives (−10, −10, 20, 20).
    const struct {
        const char* how;
        std::function<void(UIView& parent, UIView& view)> set;
        int frames, boundsSet, centres;
        CGRect frame;  // afterwards
    } cases[] = {
        {"frame through a plain view", [](UIView&, UIView& v) { v.setFrame(CGRectMake(1, 2, 30, 40)); }, 1, 0, 0,
         CGRectMake(1, 2, 30, 40)},
        {"bounds through a plain view", [](UIView&, UIView& v) { v.setBounds(CGRectMake(0, 0, 20, 20)); }, 0, 1, 0,
         CGRectMake(0, 0, 20, 20)},
        {"centre through a plain view", [](UIView&, UIView& v) { v.setCenter(CGPointMake(50, 50)); }, 0, 0, 1,
         CGRectMake(40, 40, 20, 20)},
        {"frame by key", [](UIView&, UIView& v) { v.setValue(Value(CGRectMake(5, 5, 10, 10)), "frame"); }, 1, 0, 0,
         CGRectMake(5, 5, 10, 10)},
        {"bounds by key", [](UIView&, UIView& v) { v.setValue(Value(CGRectMake(0, 0, 40, 40)), "bounds"); }, 0, 1, 0,
         CGRectMake(-10, -10, 40, 40)},
        {"centre by key", [](UIView&, UIView& v) { v.setValue(Value(CGPointMake(0, 0)), "center"); }, 0, 0, 1,
         CGRectMake(-10, -10, 20, 20)},
        {"frame by autoresizing",
         [](UIView& parent, UIView& v) {
             // Flexible width takes all of the parent's 50-point growth, so 20 becomes 70.
             v.setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
             parent.setFrame(CGRectMake(0, 0, 150, 100));
         },
         1, 0, 0, CGRectMake(0, 0, 70, 20)},
        {"frame in an animation",
         [](UIView&, UIView& v) {
             // The frame read right after the call already holds the end value, and the subclass
             // setter is reached once.
             UIView::animateWithDuration(0.25, [&] { v.setFrame(CGRectMake(0, 0, 60, 60)); });
         },
         1, 0, 0, CGRectMake(0, 0, 60, 60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto parent = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
        auto view = std::make_shared<GeometryCountingView>(CGRectMake(0, 0, 20, 20));
        parent->addSubview(view);
        // Reset after addSubview, so only the case's own calls are counted.
        view->frames = view->boundsSet = view->centres = 0;
        c.set(*parent, *view);
        EXPECT_EQ(view->frames, c.frames);
        EXPECT_EQ(view->boundsSet, c.boundsSet);
        EXPECT_EQ(view->centres, c.centres);
        EXPECT_EQ(view->frame(), c.frame);
    }
}

// Each test gets a fresh key, visible window on a reset shared application. TearDown restores the
// screen's light style and resets again. The screen and the application are process-wide, so
// changes a test makes to them would otherwise carry into the next test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        UIApplication::sharedApplication()->resetForTesting();
        window = std::make_shared<UIWindow>();
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        window->setHidden(true);
        UIScreen::mainScreen()->setUserInterfaceStyle(UIUserInterfaceStyleLight);
        UIApplication::sharedApplication()->resetForTesting();
    }
    // One idle turn of the main run loop: the end-of-turn pass runs.
    void turn() { NSRunLoop::mainRunLoop()->runModeUntil(NSDefaultRunLoopMode, std::chrono::steady_clock::now()); }
    std::shared_ptr<UIWindow> window;
};

TEST_F(WindowTest, MoveCallbacksArriveInOrderAndSubviewOrderCanBeChanged) {
    std::vector<std::string> log;
    auto a = std::make_shared<RecordingView>(CGRectMake(0, 0, 10, 10));
    a->log = &log;
    a->name = "a";
    // Adding to a window sends the will-calls first and the did-calls in reverse order, so the
    // window notices nest inside the superview notices.
    window->addSubview(a);
    EXPECT_EQ(a->window(), window.get());
    EXPECT_EQ(log, (std::vector<std::string>{"a willMoveToSuperview", "a willMoveToWindow", "a didMoveToWindow",
                                             "a didMoveToSuperview"}));
    log.clear();
    // On removal the will-calls receive null. The did-calls take no argument, so they log the same
    // text as on adding.
    a->removeFromSuperview();
    EXPECT_EQ(a->window(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a willMoveToSuperview(null)", "a willMoveToWindow(null)",
                                             "a didMoveToWindow", "a didMoveToSuperview"}));

    auto p = std::make_shared<UIView>();
    auto x = std::make_shared<UIView>(), y = std::make_shared<UIView>(), z = std::make_shared<UIView>();
    p->addSubview(x);
    p->addSubview(y);
    // Starting from x, y, inserting z below x gives z, x, y. Bringing z to the front gives x, y,
    // z. Sending y to the back gives y, x, z. Swapping indexes 0 and 2 gives z, x, y.
    p->insertSubviewBelowSubview(z, x);
    EXPECT_EQ(p->subviews(), (std::vector<UIViewPtr>{z, x, y}));
    p->bringSubviewToFront(z);
    EXPECT_EQ(p->subviews(), (std::vector<UIViewPtr>{x, y, z}));
    p->sendSubviewToBack(y);
    p->exchangeSubviewAtIndex(0, 2);
    EXPECT_EQ(p->subviews(), (std::vector<UIViewPtr>{z, x, y}));
    // The layers keep the views' order.
    ASSERT_EQ(p->layer()->sublayers().size(), 3u);
    EXPECT_EQ(p->layer()->sublayers()[0], z->layer());
    EXPECT_EQ(p->layer()->sublayers()[2], y->layer());
    z->setTag(7);
    EXPECT_EQ(p->viewWithTag(7), z);
    // Adding a view to itself is ignored, leaving the count at 3.
    p->addSubview(p);  // a view cannot contain itself
    EXPECT_EQ(p->subviews().size(), 3u);
}

TEST(UIView, ReorderingAmongSiblingsKeepsTheLayersInTheViewsOrder) {
    // Moves of a subview to a later place that is not the end: its layer must land where the
    // view does, or it draws over a sibling it sits below.
    struct Case {
        const char* name;
        std::function<void(UIView& p, const std::vector<UIViewPtr>& v)> move;
        std::vector<int> order;
    };
    // Indexes count places in the list before the move. Index 2 puts v0 just before v2, so once v0
    // leaves its old place the order is 1, 0, 2, 3. Index 3 puts it before v3, giving 1, 2, 0, 3.
    // Each order lists the original indexes from back to front.
    const Case cases[] = {
        {"at index 2", [](UIView& p, auto& v) { p.insertSubviewAtIndex(v[0], 2); }, {1, 0, 2, 3}},
        {"at index 3", [](UIView& p, auto& v) { p.insertSubviewAtIndex(v[0], 3); }, {1, 2, 0, 3}},
        {"above the next", [](UIView& p, auto& v) { p.insertSubviewAboveSubview(v[0], v[1]); }, {1, 0, 2, 3}},
        {"below the last", [](UIView& p, auto& v) { p.insertSubviewBelowSubview(v[1], v[3]); }, {0, 2, 1, 3}},
        {"above an earlier", [](UIView& p, auto& v) { p.insertSubviewAboveSubview(v[3], v[0]); }, {0, 3, 1, 2}},
        {"below an earlier", [](UIView& p, auto& v) { p.insertSubviewBelowSubview(v[2], v[1]); }, {0, 2, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh parent with four subviews per case keeps the cases independent.
        auto p = std::make_shared<UIView>();
        std::vector<UIViewPtr> v;
        for (int i = 0; i < 4; ++i) p->addSubview(v.emplace_back(std::make_shared<UIView>()));
        c.move(*p, v);
        std::vector<UIViewPtr> views;
        std::vector<CALayerPtr> layers;
        for (int i : c.order) views.push_back(v[i]), layers.push_back(v[i]->layer());
        EXPECT_EQ(p->subviews(), views);
        // The sublayers must match the view order element for element.
        EXPECT_EQ(p->layer()->sublayers(), layers);
    }
}

TEST(CALayer, ALayerCannotHoldItsOwnAncestor) {
    // Each later call would put a layer inside itself or inside its own descendant: root under its
    // grandchild, child under itself, child under grandchild. All are refused, so the tree stays
    // root > child > grandchild.
    auto root = CALayer::layer(), child = CALayer::layer(), grandchild = CALayer::layer();
    root->addSublayer(child);
    child->addSublayer(grandchild);
    grandchild->addSublayer(root);
    child->insertSublayerAtIndex(child, 0);
    grandchild->insertSublayerBelow(child, nullptr);
    EXPECT_EQ(root->superlayer(), nullptr);
    EXPECT_EQ(child->superlayer(), root);
    EXPECT_TRUE(grandchild->sublayers().empty());
    EXPECT_EQ(child->sublayers(), (std::vector<CALayerPtr>{grandchild}));
}

// Adds views beside itself (to its superview) when it first reaches a window and when its
// traits change.
class SiblingMakingView : public UIView {
public:
    using UIView::UIView;
    // made++ yields zero only on the first arrival in a window, so siblings are added once however
    // often the view moves between windows.
    void didMoveToWindow() override {
        UIView::didMoveToWindow();
        if (window() && !made++) addSiblings();
    }
    // Adds siblings on every trait change, unlike the one-time window arrival.
    void traitCollectionDidChange(const UITraitCollection* previous) override {
        UIView::traitCollectionDidChange(previous);
        addSiblings();
    }
    // Does not call the base. It adds siblings only when addsOnTintChange is set, so tests that
    // leave the flag off see no extra views from tint changes.
    void tintColorDidChange() override {
        if (addsOnTintChange) addSiblings();
    }
    // Each call appends 16 plain views to the superview, so the view must be attached whenever one
    // of its hooks fires.
    void addSiblings() {
        for (int i = 0; i < 16; ++i) superview()->addSubview(std::make_shared<UIView>());
    }
    int made = 0;
    bool addsOnTintChange = false;
};

// Counts the tint changes it is told of.
class TintCountingView : public UIView {
public:
    using UIView::UIView;
    void tintColorDidChange() override { ++changes; }
    int changes = 0;
};

TEST(UIView, ATintCallbackThatAddsSiblingsDuringThePropagation) {
    auto parent = std::make_shared<UIView>();
    auto making = std::make_shared<SiblingMakingView>();
    auto after = std::make_shared<TintCountingView>();
    parent->addSubview(making);
    parent->addSubview(after);
    // Reset after adding, so only the tint change is counted.
    after->changes = 0;
    making->addsOnTintChange = true;
    parent->setTintColor(UIColor::redColor());
    // Two views plus the 16 added during the tint walk make 18. after is told once and inherits
    // red, so the walk reaches a view beyond the one that grew the list without telling it twice.
    EXPECT_EQ(parent->subviews().size(), 18u);
    EXPECT_EQ(after->changes, 1);
    EXPECT_TRUE(UIColorsEqual(after->tintColor(), UIColor::redColor()));
}

TEST_F(WindowTest, CallbacksThatAddSiblingsDuringAWalkOfTheTree) {
    // The walks over the parent's subviews (moving to a window, a style switch) go on after
    // the list grew past its room, and reach the views after the one that grew it.
    auto parent = std::make_shared<UIView>();
    auto making = std::make_shared<SiblingMakingView>();
    std::vector<std::string> log;
    auto after = std::make_shared<RecordingView>();
    after->log = &log;
    after->name = "after";
    parent->addSubview(making);
    parent->addSubview(after);
    // Attaching parent makes making's didMoveToWindow add 16 siblings, 18 in all. Every one of
    // them, including those added in the middle of the walk, reports the window.
    window->addSubview(parent);
    ASSERT_EQ(parent->subviews().size(), 18u);
    for (auto& sub : parent->subviews()) EXPECT_EQ(sub->window(), window.get());
    log.clear();
    // The switch adds 16 more through making's trait callback, giving 34. after, which sits behind
    // making, logs its trait change once with the dark style's integer value.
    UIScreen::mainScreen()->setUserInterfaceStyle(UIUserInterfaceStyleDark);
    EXPECT_EQ(parent->subviews().size(), 34u);
    EXPECT_EQ(log, (std::vector<std::string>{"after traits 2"}));
}

TEST_F(WindowTest, LayoutThenDisplayRunAtTheEndOfTheTurnForViewsInWindows) {
    std::vector<std::string> log;
    auto inWindow = std::make_shared<RecordingView>(CGRectMake(0, 0, 20, 20));
    auto loose = std::make_shared<RecordingView>(CGRectMake(0, 0, 20, 20));
    inWindow->log = &log;
    inWindow->name = "in";
    window->addSubview(inWindow);
    // A first turn settles the layout and display asked for by the attach, so the counts below
    // start from a quiet state.
    turn();
    int layouts = inWindow->layouts, draws = inWindow->draws;
    inWindow->setNeedsLayout();
    // Two requests coalesce into one layout at the next turn.
    inWindow->setNeedsLayout();
    inWindow->setNeedsDisplay();
    loose->setNeedsLayout();
    loose->setNeedsDisplay();
    // Nothing runs until the turn ends.
    EXPECT_EQ(inWindow->layouts, layouts);
    turn();
    EXPECT_EQ(inWindow->layouts, layouts + 1);
    EXPECT_EQ(inWindow->draws, draws + 1);
    // loose is in no window, so the end-of-turn pass never reaches it, while layoutIfNeeded lays
    // it out at once.
    EXPECT_EQ(loose->layouts, 0);
    EXPECT_EQ(loose->draws, 0);
    loose->layoutIfNeeded();
    EXPECT_EQ(loose->layouts, 1);
    // Nothing drawn: the drawRect above paints nothing, so no contents.
    EXPECT_TRUE(inWindow->layer()->contents().isNull());
}

// Asks for another layout from inside its layout for as many passes as it is told.
class RelayoutView : public UIView {
public:
    using UIView::UIView;
    int layouts = 0, asks = 0;
    // While asks is positive, each layout spends one and asks again. A view given n asks therefore
    // needs n + 1 layouts before it stops asking.
    void layoutSubviews() override {
        ++layouts;
        if (asks > 0) {
            --asks;
            setNeedsLayout();
        }
    }
};

// A layout request made during the view's own pass is kept for the next pass (it was cleared with
// the pass that made it), and never runs again inside the same pass.
TEST_F(WindowTest, ALayoutRequestMadeDuringThePassWaitsForTheNextPass) {
    auto view = std::make_shared<RelayoutView>(CGRectMake(0, 0, 20, 20));
    window->addSubview(view);
    turn();
    for (int asks : {0, 1, 3}) {
        SCOPED_TRACE(asks);
        // Directly: one layout a call, and the request made in it stands afterwards.
        view->asks = asks;
        // Each direct layoutIfNeeded runs exactly one layout even though that layout asked again.
        // The new request is still pending afterwards, except after the last call. With asks 3,
        // calls 0, 1 and 2 leave needsLayout true, and call 3 leaves it false.
        view->setNeedsLayout();
        for (int call = 0; call <= asks; ++call) {
            const int before = view->layouts;
            view->layoutIfNeeded();
            EXPECT_EQ(view->layouts, before + 1);
            EXPECT_EQ(view->needsLayout(), call < asks);
        }
        // At the end of turns: every request is served, then the view rests.
        view->asks = asks;
        view->setNeedsLayout();
        const int before = view->layouts;
        // Turns until the view rests, capped at twice the expected layouts. A view that never
        // settles then ends the loop and fails the checks instead of hanging.
        for (int i = 0; i < 2 * (asks + 1) && view->needsLayout(); ++i) turn();
        EXPECT_FALSE(view->needsLayout());
        EXPECT_EQ(view->layouts, before + asks + 1);
        // One more turn runs no layout, which shows the view has come to rest.
        turn();
        EXPECT_EQ(view->layouts, before + asks + 1);
    }
}

TEST_F(WindowTest, DisplayReachesEveryViewThatAsksWhereverItIsInTheTree) {
    // window > p > (q, r > (r1, r2)), all drawing.
    auto make = [] { return std::make_shared<RecordingView>(CGRectMake(0, 0, 10, 10)); };
    auto p = make(), q = make(), r = make(), r1 = make(), r2 = make();
    window->addSubview(p);
    p->addSubview(q);
    p->addSubview(r);
    r->addSubview(r1);
    r->addSubview(r2);
    // Settles the initial draws from attaching the tree.
    turn();
    auto draws = [&] {
        return std::vector<int>{p->draws, q->draws, r->draws, r1->draws, r2->draws};
    };
    auto before = draws();
    // Checks that each view's draw count grew by exactly the given amount since the last check,
    // then takes the new counts as the base. The order is p, q, r, r1, r2.
    auto expectDrawn = [&](std::vector<int> more) {
        auto now = draws();
        for (std::size_t i = 0; i < more.size(); ++i) EXPECT_EQ(now[i], before[i] + more[i]) << "view " << i;
        before = now;
    };
    // A deep view alone, twice (the second time after a pass has gone through).
    for (int round = 0; round < 2; ++round) {
        // The second round shows a finished pass leaves nothing behind that would skip or repeat a
        // deep view.
        SCOPED_TRACE(round);
        r2->setNeedsDisplay();
        turn();
        expectDrawn({0, 0, 0, 0, 1});
    }
    // A branch made outside the window with a view asking in it, then attached.
    auto loose = make(), looseChild = make();
    loose->addSubview(looseChild);
    looseChild->setNeedsDisplay();
    // The child asked for display while its branch was outside any window. Once the branch is
    // attached, the next turn must draw it, checked as at least one draw.
    r1->addSubview(loose);
    turn();
    EXPECT_GE(looseChild->draws, 1);
    // Counts are taken again, so draws caused by the attach do not enter the checks that follow.
    before = draws();
    // Drawing that asks for more: a view later in the pass is drawn in the same pass (also when
    // a sibling of it asked first), one already passed is drawn at the next turn.
    q->onDraw = [&] { r2->setNeedsDisplay(); };
    r1->setNeedsDisplay();
    q->setNeedsDisplay();
    turn();
    expectDrawn({0, 1, 0, 1, 1});
    q->onDraw = nullptr;
    // Here r2 asks for q, which the pass has already gone by. This turn draws only r2, and q waits
    // for the next turn.
    r2->onDraw = [&] { q->setNeedsDisplay(); };
    r2->setNeedsDisplay();
    turn();
    expectDrawn({0, 0, 0, 0, 1});
    // Cleared so later draws of r2 ask for nothing more.
    r2->onDraw = nullptr;
    turn();
    expectDrawn({0, 1, 0, 0, 0});
}

TEST_F(WindowTest, StyleSwitchReachesViewsTopDownAndOverridesStop) {
    std::vector<std::string> log;
    auto outer = std::make_shared<RecordingView>(CGRectMake(0, 0, 10, 10));
    auto inner = std::make_shared<RecordingView>(CGRectMake(0, 0, 10, 10));
    auto pinned = std::make_shared<RecordingView>(CGRectMake(0, 0, 10, 10));
    outer->log = inner->log = pinned->log = &log;
    outer->name = "outer";
    inner->name = "inner";
    pinned->name = "pinned";
    window->addSubview(outer);
    outer->addSubview(inner);
    outer->addSubview(pinned);
    // pinned keeps light, so the dark switch leaves it untouched and logs only outer, then inner,
    // the parent before its child.
    pinned->setOverrideUserInterfaceStyle(UIUserInterfaceStyleLight);
    log.clear();
    UIScreen::mainScreen()->setUserInterfaceStyle(UIUserInterfaceStyleDark);
    EXPECT_EQ(log, (std::vector<std::string>{"outer traits 2", "inner traits 2"}));
    EXPECT_EQ(pinned->traitCollection()->userInterfaceStyle(), UIUserInterfaceStyleLight);
    // Dynamic colours resolve against the view's traits while it draws.
    {
        // The scope makes inner's dark traits current, so the dynamic background resolves to
        // opaque black. The braces end each scope before the next one begins.
        UITraitCollection::Scope scope(inner->traitCollection());
        EXPECT_EQ(UIColor::systemBackgroundColor()->rgba8(), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    }
    {
        // pinned's light traits resolve the same colour to opaque white.
        UITraitCollection::Scope scope(pinned->traitCollection());
        EXPECT_EQ(UIColor::systemBackgroundColor()->rgba8(), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    }
}

// An override reaches the views below it however other views' overrides come and go (views
// with and without one made, changed, reset and destroyed in between).
TEST_F(WindowTest, OverridesHoldWhileOthersComeAndGo) {
    UIScreen::mainScreen()->setUserInterfaceStyle(UIUserInterfaceStyleDark);
    auto pinned = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
    auto child = std::make_shared<UIView>(CGRectMake(0, 0, 5, 5));
    window->addSubview(pinned);
    pinned->addSubview(child);
    auto other = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
    window->addSubview(other);
    // Steps accumulate, each changing the state the one before left. The child follows pinned's
    // override only, never other's, and the window stays dark throughout. The destroyed-view step
    // makes a temporary view that dies at the end of its statement. The pinned reset returns the
    // child to dark.
    struct Step {
        const char* what;
        std::function<void()> change;
        UIUserInterfaceStyle child;
    } steps[] = {
        {"no override", [] {}, UIUserInterfaceStyleDark},
        {"pinned light", [&] { pinned->setOverrideUserInterfaceStyle(UIUserInterfaceStyleLight); }, UIUserInterfaceStyleLight},
        {"other dark", [&] { other->setOverrideUserInterfaceStyle(UIUserInterfaceStyleDark); }, UIUserInterfaceStyleLight},
        {"other reset", [&] { other->setOverrideUserInterfaceStyle(UIUserInterfaceStyleUnspecified); }, UIUserInterfaceStyleLight},
        {"other reset again", [&] { other->setOverrideUserInterfaceStyle(UIUserInterfaceStyleUnspecified); }, UIUserInterfaceStyleLight},
        {"pinned light again", [&] { pinned->setOverrideUserInterfaceStyle(UIUserInterfaceStyleLight); }, UIUserInterfaceStyleLight},
        {"a view with an override destroyed",
         [] { std::make_shared<UIView>()->setOverrideUserInterfaceStyle(UIUserInterfaceStyleDark); }, UIUserInterfaceStyleLight},
        {"other with an override destroyed",
         [&] {
             other->setOverrideUserInterfaceStyle(UIUserInterfaceStyleLight);
             other->removeFromSuperview();
             other.reset();
         },
         UIUserInterfaceStyleLight},
        {"pinned reset", [&] { pinned->setOverrideUserInterfaceStyle(UIUserInterfaceStyleUnspecified); }, UIUserInterfaceStyleDark},
        {"pinned light once more", [&] { pinned->setOverrideUserInterfaceStyle(UIUserInterfaceStyleLight); }, UIUserInterfaceStyleLight},
    };
    for (auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(child->traitCollection()->userInterfaceStyle(), step.child);
        EXPECT_EQ(window->traitCollection()->userInterfaceStyle(), UIUserInterfaceStyleDark);
    }
    pinned->setOverrideUserInterfaceStyle(UIUserInterfaceStyleUnspecified);
}

TEST_F(WindowTest, SafeAreaClipsToTheViewAndDependsOnTheOperatingSystem) {
    auto top = std::make_shared<UIView>(CGRectMake(0, 0, 375, 100));
    auto bottom = std::make_shared<UIView>(CGRectMake(0, 700, 375, 112));
    window->addSubview(top);
    window->addSubview(bottom);
    // The window's insets are 44 at the top and 34 at the bottom. Each view keeps only the part it
    // overlaps: top, ending at y 100, gets just the 44, and bottom, starting at y 700, just the
    // 34.
    EXPECT_EQ(window->safeAreaInsets(), UIEdgeInsetsMake(44, 0, 34, 0));
    EXPECT_EQ(top->safeAreaInsets(), UIEdgeInsetsMake(44, 0, 0, 0));
    EXPECT_EQ(bottom->safeAreaInsets(), UIEdgeInsetsMake(0, 0, 34, 0));
    EXPECT_TRUE(top->respondsToSelector("safeAreaInsets"));
    // Setting an older system version makes both selectors go unanswered and turns the safe area
    // to zero. nullopt at the end clears that setting for later tests.
    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{10, 3, 0});
    EXPECT_FALSE(top->respondsToSelector("safeAreaInsets"));
    EXPECT_FALSE(top->respondsToSelector("overrideUserInterfaceStyle"));
    EXPECT_EQ(top->safeAreaInsets(), UIEdgeInsetsZero);
    NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
}

TEST_F(WindowTest, SafeAreaReadAgainFollowsEveryChangeAboveAndOfTheView) {
    // A view in the top band of a container: each step changes one thing the view's safe area
    // depends on (or its own bounds origin, which it does not), after the area was read once.
    auto container = std::make_shared<UIView>(CGRectMake(0, 0, 375, 300));
    auto view = std::make_shared<UIView>(CGRectMake(0, 0, 375, 100));
    auto other = std::make_shared<UIView>(CGRectMake(0, 0, 375, 100));
    window->addSubview(container);
    container->addSubview(view);
    container->addSubview(other);
    // Scrolling the container's bounds to y 30 puts the view's top 30 above the window's, so the
    // band covers 44 + 30 = 74. Moving the view to y 20 leaves 44 − 20 = 24. With the container at
    // y 30, the view starts at 50, below the band, so 0. The container controller's 50 adds to the
    // 14 of the band the container overlaps, making 64, and less the view's 20 that gives 44.
    struct Step {
        const char* what;
        std::function<void()> change;
        double top;
    } steps[] = {
        {"container scrolled down 30", [&] { container->setBounds(CGRectMake(0, 30, 375, 300)); }, 74},
        {"the view's own bounds origin", [&] { view->setBounds(CGRectMake(0, 50, 375, 100)); }, 74},
        {"a sibling's bounds origin, then the view's", [&] {
             other->setBounds(CGRectMake(0, 5, 375, 100));
             view->setBounds(CGRectMake(0, 60, 375, 100));
         }, 74},
        {"container scrolled back", [&] { container->setBounds(CGRectMake(0, 0, 375, 300)); }, 44},
        {"the view moved down 20", [&] { view->setFrame(CGRectMake(0, 20, 375, 100)); }, 24},
        {"the container moved down 30", [&] { container->setFrame(CGRectMake(0, 30, 375, 300)); }, 0},
        {"the container's controller adds 50", [&] { container->setControllerSafeAreaInsets(UIEdgeInsetsMake(50, 0, 0, 0)); }, 44},
        {"the view moved to the window", [&] { window->addSubview(view); }, 24},
        {"the view's anchor at its corner", [&] { view->layer()->setAnchorPoint(CGPointMake(0, 0)); }, 0},
        {"the window's controller adds 100", [&] { window->setControllerSafeAreaInsets(UIEdgeInsetsMake(100, 0, 0, 0)); }, 74},
        {"the view scaled down by half", [&] { view->layer()->setAffineTransform(CGAffineTransformMakeScale(0.5, 0.5)); }, 50},  // the band clipped to its height
        {"the view out of the window", [&] { view->removeFromSuperview(); }, 0},
    };
    // Each step is read once before its change, so the change must alter a value already computed,
    // and the two reads after it must agree.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        (void)view->safeAreaInsets();
        // Back in the window at y 20 the view gets 24. Moving the anchor to the corner keeps the
        // position (187.5, 70), so the top drops to 70 and leaves the band, giving 0. The window
        // controller's extra 100 makes the band 144, and 144 − 70 = 74.
        step.change();
        EXPECT_EQ(view->safeAreaInsets().top, step.top);
        EXPECT_EQ(view->safeAreaInsets().top, step.top);
    }
}

TEST_F(WindowTest, ResponderChainTintAndKeyWindow) {
    auto controller = std::make_shared<UIResponder>();
    auto root = std::make_shared<UIView>();
    auto leaf = std::make_shared<UIView>();
    window->addSubview(root);
    root->addSubview(leaf);
    // root's next responder becomes the controller instead of its superview.
    root->setViewControllerResponder(controller);
    EXPECT_EQ(leaf->nextResponder(), root);
    EXPECT_EQ(root->nextResponder(), controller);
    EXPECT_EQ(window->nextResponder(), UIApplication::sharedApplication());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(UIApplication::sharedApplication()->windows().size(), 1u);

    // With no tint set anywhere, leaf reports the default system blue. Setting red on root reaches
    // leaf by inheritance.
    EXPECT_TRUE(leaf->tintColor()->isEqual(*UIColor::systemBlueColor()));
    root->setTintColor(UIColor::redColor());
    EXPECT_TRUE(leaf->tintColor()->isEqual(*UIColor::redColor()));

    int kvo = 0;
    // Counts every notification whatever its key, so one frame change and one alpha change give 2.
    struct Observer : NSObject {
        int* count;
        void observeValueForKeyPath(const std::string&, NSObject*, const Value&, void*) override { ++*count; }
    };
    auto observer = std::make_shared<Observer>();
    observer->count = &kvo;
    leaf->addObserver(*observer, "frame", NSKeyValueObservingOptionNew);
    leaf->addObserver(*observer, "alpha", NSKeyValueObservingOptionNew);
    leaf->setFrame(CGRectMake(1, 2, 3, 4));
    leaf->setAlpha(0.5);
    EXPECT_EQ(kvo, 2);
    EXPECT_EQ(leaf->valueForKey("frame").CGRectValue(), CGRectMake(1, 2, 3, 4));
    leaf->removeObserver(*observer, "frame");
    leaf->removeObserver(*observer, "alpha");

    // Hiding the only window removes it from the application's list and clears the key window.
    window->setHidden(true);
    EXPECT_TRUE(UIApplication::sharedApplication()->windows().empty());
    EXPECT_EQ(UIApplication::sharedApplication()->keyWindow(), nullptr);
}

TEST(UIAccessibility, PostedNotificationsAreRecorded) {
    // Clears the recorded list first because it persists between tests. Posts are kept in order
    // together with their arguments.
    UIAccessibilityClearPostedNotifications();
    UIAccessibilityPostNotification(UIAccessibilityAnnouncementNotification, Value("Saved"));
    UIAccessibilityPostNotification(UIAccessibilityScreenChangedNotification, Value());
    auto posted = UIAccessibilityPostedNotifications();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].notification, UIAccessibilityAnnouncementNotification);
    EXPECT_EQ(std::string(posted[0].argument.asString()), "Saved");
}

}  // namespace
