// Back and automatic footers and the trailer on plain scroll views with
// zero insets: their geometry, thresholds, trigger limits, no-more-data and
// the collection-view layout hook.

#include "WidgetTestSupport.h"

#include <ui_widgets/RFRefreshAutoStateFooter.h>
#include <ui_widgets/RFRefreshBackFooter.h>
#include <ui_widgets/RFRefreshGeometry.h>
#include <ui_widgets/RFRefreshNormalHeader.h>
#include <ui_widgets/RFRefreshSlots.h>
#include <ui_widgets/RFRefreshTrailer.h>

#include <platform_dispatch/RunLoopSpin.h>
#include <platform_runtime/KeyValueObserving.h>
#include <platform_uikit/UICollectionView.h>
#include <platform_uikit/UICollectionViewLayout.h>

#include <thread>

using namespace widgets_test;

namespace {

// A key-value observer that counts every change notification it receives and, separately, those
// whose old and new values compare equal, so a write that only repeats the current value can be
// told apart from a real move.
struct OffsetWrites : NSObject {
    int writes = 0, unchangedWrites = 0;
    void observeValueForKeyPath(const std::string&, NSObject*, const Value& change, void*) override {
        ++writes;
        // The old and new entries of the change dictionary are compared as values; a notification
        // where they match counts as an unchanged write as well as a write.
        if (change.objectForKey(Value(NSKeyValueChangeOldKey)) == change.objectForKey(Value(NSKeyValueChangeNewKey)))
            ++unchangedWrites;
    }
};

// Each test gets its own key, visible 375 by 812 window; scroll views are added to it so that they
// are on screen and receive the injected touches.
class FooterTest : public WidgetTest {
protected:
    // The window is made key and visible before any test body runs, so every view built by
    // scrollOf is already on screen when a control is attached.
    void SetUp() override {
        WidgetTest::SetUp();
        window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // The window is hidden before the base teardown runs, so nothing from one test stays on
        // screen in the next.
        window->setHidden(true);
        WidgetTest::TearDown();
    }
    // Builds a view of type S (a plain scroll view unless a table view is asked for) in a
    // 600-point-tall frame; the 600 is the viewport height behind the sums in the tests, such as
    // 1000 - 600 = 400.
    template <class S = UIScrollView>
    std::shared_ptr<S> scrollOf(CGSize content, CGRect frame = CGRectMake(0, 100, 375, 600)) {
        auto scroll = std::make_shared<S>(frame);
        // Inset adjustment is turned off so the content insets start at zero and any bottom or
        // right inset read later is exactly what a control added.
        scroll->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentNever);
        scroll->setContentSize(content);
        window->addSubview(scroll);
        return scroll;
    }
    // Finger moves of `step` points (negative: content moves up/left) after the pan's 10-point start.
    std::shared_ptr<UITouch> dragBy(double dx, double dy, bool lift, CGPoint from = {200, 600}) {
        auto touch = UITouchInjection::touchDown(from, window.get());
        // sx and sy are the signs of dx and dy, so each step moves the finger one point along
        // every axis that has a nonzero delta.
        double sx = dx == 0 ? 0 : (dx > 0 ? 1 : -1), sy = dy == 0 ? 0 : (dy > 0 ? 1 : -1);
        // The step count is 10 plus the larger magnitude; dragBy(0, -450) makes 460 one-point
        // moves and ends the finger at y = 140.
        int steps = int(10 + std::max(std::abs(dx), std::abs(dy)));
        for (int i = 1; i <= steps; ++i) UITouchInjection::touchMove(touch, {from.x + sx * i, from.y + sy * i});
        // With lift false the touch stays down, and the returned touch lets the test keep moving
        // or lift the same gesture later.
        if (lift) UITouchInjection::touchUp(touch, {from.x + sx * steps, from.y + sy * steps});
        return touch;
    }
    std::shared_ptr<UIWindow> window;
    // Counts calls of the refresh blocks that tests build with ++callbacks; tests that loop over
    // cases reset it to zero between them.
    int callbacks = 0;
};

TEST_F(FooterTest, BackFooterGeometry) {
    struct Case {
        double content, y, happen;
    };
    // Content 300 is shorter than the 600-point viewport, so the footer sits at the viewport
    // bottom (600) and triggers from offset 0; content 1000 puts it at 1000 with happen = 1000 -
    // 600 = 400.
    for (Case c : {Case{300, 600, 0}, Case{1000, 1000, 400}}) {
        SCOPED_TRACE(c.content);
        auto scroll = scrollOf(CGSizeMake(375, c.content));
        auto footer = RFRefreshFooter::footerWithRefreshingBlock<RFRefreshBackNormalFooter>([this] { ++callbacks; });
        rf_setFooter(*scroll, footer);
        EXPECT_EQ(footer->frame().origin.y, c.y);
        EXPECT_EQ(footer->happenOffsetY(), c.happen);
        // Past the end (at `happen`) the finger's travel shows rubber-banded: 44 points show 23.
        auto touch = dragBy(0, -(c.happen + 44), false);
        // The offset is the end offset plus 44 points of overscroll, rubber-banded against the
        // 600-point height.
        EXPECT_NEAR(scroll->contentOffset().y, c.happen + rubberBanded(44, 600), 1e-9);
        EXPECT_EQ(footer->state(), RFRefreshStateIdle);
        // At exactly the threshold (offsets set under the finger, as a drag delivers them): still
        // Idle; one point further: Pulling.
        scroll->setContentOffset(CGPointMake(0, c.happen + 44));
        EXPECT_EQ(footer->state(), RFRefreshStateIdle);
        EXPECT_DOUBLE_EQ(footer->pullingPercent(), 1.0);
        scroll->setContentOffset(CGPointMake(0, c.happen + 45));
        EXPECT_EQ(footer->state(), RFRefreshStatePulling);
        // The finger lifts where the drag would have brought it: the start at 600, minus the
        // 10-point pan start, minus happen + 44.
        UITouchInjection::touchUp(touch, {200, 600 - 10 - (c.happen + 44)});
        // One frame is advanced so the released Pulling state can become Refreshing.
        ManualClock::advance(1.0 / 60);
        EXPECT_EQ(footer->state(), RFRefreshStateRefreshing);
        // With short content the inset must also cover the empty space below it: for content 300
        // that is 600 - 300 = 300, so the inset becomes 344; for content 1000 it is just 44.
        double shortfall = c.content < 600 ? 600 - c.content : 0;
        EXPECT_EQ(rf_insetB(*scroll), 44 + shortfall);
        EXPECT_EQ(footer->lastBottomDelta(), 44 + shortfall);
        EXPECT_EQ(scroll->contentOffset().y, c.happen + 44);
        // The block does not run at the moment refreshing begins; it has run only once the clock
        // moves on by 0.25.
        EXPECT_EQ(callbacks, 0);
        ManualClock::advance(0.25);
        EXPECT_EQ(callbacks, 1);
        footer->endRefreshing();
        ManualClock::advance(0.5);
        // After endRefreshing and half a second the footer is Idle again and has given its whole
        // bottom inset back.
        EXPECT_EQ(footer->state(), RFRefreshStateIdle);
        EXPECT_EQ(rf_insetB(*scroll), 0);
        // The counter and the scroll view are cleared so the next case starts from a fresh view
        // and zero callbacks.
        callbacks = 0;
        scroll->removeFromSuperview();
    }
}

TEST_F(FooterTest, BackFooterWritesTheOffsetBackOnlyWhenNewRowsCameBelowTheFold) {
    struct Case {
        const char* name;
        int64_t rowsBefore, rowsAfter;
        bool rewrites;
    };
    // 44-point rows: 30 rows (1320) reach beyond 600; 5 rows (220) do not. Writing the
    // offset back is seen as the end of a running bounce.
    const Case cases[] = {{"more rows, tall", 30, 40, true}, {"same rows, tall", 30, 30, false},
                          {"more rows, short", 5, 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows is a data source whose row count can be changed between reloads, used here to grow
        // the table while a refresh is running.
        auto rows = std::make_shared<Rows>(c.rowsBefore);
        // The table starts with zero content size; its height comes from the data source on
        // reloadData.
        auto table = scrollOf<UITableView>(CGSizeZero);
        table->setDataSource(rows);
        table->reloadData();
        table->layoutIfNeeded();
        auto footer = RFRefreshFooter::footerWithRefreshingBlock<RFRefreshBackStateFooter>(nullptr);
        rf_setFooter(*table, footer);
        footer->beginRefreshing();
        ManualClock::advance(0.3);
        // The footer records the row count seen when the refresh began, which it later compares
        // with the count after the reload.
        EXPECT_EQ(footer->lastRefreshCount(), c.rowsBefore);
        // The drag is lifted 30 points past the end, so the view is left bouncing back while the
        // refresh runs.
        dragBy(0, -30, true);  // beyond the end: a bounce follows
        EXPECT_TRUE(table->isDecelerating());
        // The rows are reloaded before endRefreshing, so the footer sees the new count when it
        // ends.
        rows->count = c.rowsAfter;
        table->reloadData();
        footer->endRefreshing();
        ManualClock::advance(0);
        // A bounce that is still running shows that the offset was not written; only the tall
        // table with new rows gets the write, which stops the bounce.
        EXPECT_EQ(table->isDecelerating(), !c.rewrites);
        // One more second lets every animation finish before the table leaves the window.
        ManualClock::advance(1);
        table->removeFromSuperview();
    }
}

TEST_F(FooterTest, BackFooterInNoMoreDataStartsNothing) {
    auto scroll = scrollOf(CGSizeMake(375, 1000));
    auto footer = RFRefreshFooter::footerWithRefreshingBlock<RFRefreshBackNormalFooter>([this] { ++callbacks; });
    rf_setFooter(*scroll, footer);
    // The no-more-data state takes effect only after the clock is advanced, which is why the state
    // is checked after advance(0).
    footer->endRefreshingWithNoMoreData();
    ManualClock::advance(0);
    EXPECT_EQ(footer->state(), RFRefreshStateNoMoreData);
    EXPECT_EQ(footer->stateLabel()->text(), "No more data");
    EXPECT_TRUE(footer->arrowView()->isHidden());
    // Dragging 500 points against happen = 400 pulls well over one footer height, so
    // pullingPercent goes above 1.0, yet no refresh starts in this state.
    dragBy(0, -500, true);
    EXPECT_GT(footer->pullingPercent(), 1.0);
    ManualClock::advance(1);
    EXPECT_EQ(footer->state(), RFRefreshStateNoMoreData);
    EXPECT_EQ(callbacks, 0);
    // The reset is called from a background thread; the state only changes once the main run loop
    // is spun, so the check waits on it within the given limit.
    std::thread([f = footer] { f->resetNoMoreData(); }).join();
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return footer->state() == RFRefreshStateIdle; }, 10));
}

class AutoFooterTest : public FooterTest {
protected:
    // Builds a scroll view of the given content height with an automatic normal footer whose block
    // counts into callbacks; each test or case calls it once per view it needs.
    void attach(double content) {
        scroll = scrollOf(CGSizeMake(375, content));
        footer = RFRefreshFooter::footerWithRefreshingBlock<RFRefreshAutoNormalFooter>([this] { ++callbacks; });
        rf_setFooter(*scroll, footer);
    }
    std::shared_ptr<UIScrollView> scroll;
    std::shared_ptr<RFRefreshAutoNormalFooter> footer;
};

TEST_F(AutoFooterTest, SitsBelowTheContentInsideTheBottomInset) {
    attach(1000);
    // The automatic footer sits just below the content and is kept visible by adding its own 44
    // points to the bottom inset.
    EXPECT_EQ(footer->frame().origin.y, 1000);
    EXPECT_EQ(rf_insetB(*scroll), 44);
    // Growing the content to 1500 moves the footer along to the new end.
    scroll->setContentSize(CGSizeMake(375, 1500));
    EXPECT_EQ(footer->frame().origin.y, 1500);
    // Hiding a visible footer gives back its 44 points and returns it to Idle; again changes nothing.
    footer->beginRefreshing();
    EXPECT_EQ(footer->state(), RFRefreshStateRefreshing);
    footer->setHidden(true);
    // Hiding ends a running refresh and takes the 44 points out of the inset.
    EXPECT_EQ(footer->state(), RFRefreshStateIdle);
    EXPECT_EQ(rf_insetB(*scroll), 0);
    // A second hide while already hidden leaves the inset at 0 rather than taking 44 again.
    footer->setHidden(true);
    EXPECT_EQ(rf_insetB(*scroll), 0);
    footer->setHidden(false);
    EXPECT_EQ(rf_insetB(*scroll), 44);
    // Removing the footer from the view takes its inset away as well.
    rf_setFooter(*scroll, nullptr);
    EXPECT_EQ(rf_insetB(*scroll), 0);
}

TEST_F(AutoFooterTest, HidingAFooterOutsideAnyScrollViewStillReturnsItToIdle) {
    auto loose = RFRefreshFooter::footerWithRefreshingBlock<RFRefreshAutoNormalFooter>([this] { ++callbacks; });
    // The footer is never added to a view; it is put into NoMoreData so the hide can be seen
    // moving it back.
    loose->endRefreshingWithNoMoreData();
    ManualClock::advance(0);
    ASSERT_EQ(loose->state(), RFRefreshStateNoMoreData);
    loose->setHidden(true);
    EXPECT_EQ(loose->state(), RFRefreshStateIdle);
    // Back in Idle, the label shows the idle title again, not the no-more-data one.
    EXPECT_EQ(loose->stateLabel()->text(), "Tap or pull up to load more");
}

TEST_F(AutoFooterTest, OneRefreshPerDragUnlessUnlimited) {
    struct Case { int64_t times; int expected; };
    // With an allowance of 1 the second pass in the same drag is refused; -1 means no limit, so it
    // fires a second time.
    for (Case c : {Case{1, 1}, Case{-1, 2}}) {
        SCOPED_TRACE(c.times);
        attach(1000);
        footer->setAutoTriggerTimes(c.times);
        // One long drag up: the trigger offset is 1000 - 600 + 44 = 444.
        auto touch = dragBy(0, -450, false);
        // The refresh starts while the finger is still down, as soon as the offset passes 444.
        EXPECT_EQ(footer->state(), RFRefreshStateRefreshing);
        EXPECT_TRUE(footer->triggerByDrag());
        EXPECT_EQ(callbacks, 1);
        footer->endRefreshing();
        ManualClock::advance(0);
        EXPECT_EQ(footer->state(), RFRefreshStateIdle);
        // Further up in the same gesture.
        UITouchInjection::touchMove(touch, {200, 600 - 10 - 450 - 5});
        EXPECT_EQ(callbacks, c.expected);
        UITouchInjection::touchUp(touch, {200, 600 - 10 - 450 - 5});
        // Any second refresh is ended and left to finish before the view is removed.
        footer->endRefreshing();
        ManualClock::advance(1);
        callbacks = 0;
        scroll->removeFromSuperview();
    }
}

// The app allows no drag-started refresh any more while one started by the drag runs: when that
// one ends, the allowance is none, not -1 (which would mean no limit for the rest of the drag).
TEST_F(AutoFooterTest, AUsedUpAllowanceStaysUsedUp) {
    attach(1000);
    auto touch = dragBy(0, -450, false);
    EXPECT_EQ(callbacks, 1);
    // The allowance is set to 0 while the drag-started refresh is still running.
    footer->setAutoTriggerTimes(0);
    footer->endRefreshing();
    ManualClock::advance(0);
    ASSERT_EQ(footer->state(), RFRefreshStateIdle);
    // Once that refresh ends, the remaining allowance reads 0.
    EXPECT_EQ(footer->leftTriggerTimes(), 0);
    const double offset = scroll->contentOffset().y;
    // Twenty more one-point moves in the same gesture keep scrolling the content but must not
    // start a refresh.
    for (int i = 1; i <= 20; ++i) UITouchInjection::touchMove(touch, {200, 600 - 10 - 450 - double(i)});
    EXPECT_GT(scroll->contentOffset().y, offset);
    EXPECT_EQ(footer->state(), RFRefreshStateIdle);
    UITouchInjection::touchUp(touch, {200, 600 - 10 - 450 - 20});
    EXPECT_EQ(callbacks, 1);
}

// A drag past the end that its used-up allowance refused leaves no mark: the app's own request
// afterwards is not taken for a dragging one and starts a refresh.
TEST_F(AutoFooterTest, ARefusedDragDoesNotRefuseTheAppsOwnRequest) {
    attach(1000);
    auto touch = dragBy(0, -450, false);
    EXPECT_EQ(callbacks, 1);
    footer->endRefreshing();
    ManualClock::advance(0);
    // This move is refused because the drag's one allowed refresh has already run.
    UITouchInjection::touchMove(touch, {200, 600 - 10 - 450 - 5});  // refused: the allowance is used
    UITouchInjection::touchUp(touch, {200, 600 - 10 - 450 - 5});
    EXPECT_EQ(callbacks, 1);
    // The refused attempt leaves triggerByDrag false, so the app's later call is not treated as
    // coming from the drag.
    EXPECT_FALSE(footer->triggerByDrag());
    ManualClock::advance(1);
    footer->beginRefreshing();
    EXPECT_EQ(footer->state(), RFRefreshStateRefreshing);
    // The app's own beginRefreshing starts a refresh and runs the block a second time.
    EXPECT_EQ(callbacks, 2);
}

TEST_F(AutoFooterTest, NextGestureMayTriggerAgainAndScrollingBackUpDoesNot) {
    attach(1000);
    dragBy(0, -450, true);
    EXPECT_EQ(callbacks, 1);
    footer->endRefreshing();
    ManualClock::advance(1);
    // Scrolling back up (offset decreasing) through the trigger zone starts nothing.
    footer->setAutomaticallyRefresh(false);
    scroll->setContentOffset(CGPointMake(0, 600));
    footer->setAutomaticallyRefresh(true);
    // 500 and 460 both lie past the 444 trigger offset, but the offset is falling, so no refresh
    // starts.
    scroll->setContentOffset(CGPointMake(0, 500));
    scroll->setContentOffset(CGPointMake(0, 460));
    EXPECT_EQ(callbacks, 1);
    // Moving to 300 puts the offset well before the trigger zone for the next gesture.
    scroll->setContentOffset(CGPointMake(0, 300));
    // A new gesture has a new allowance.
    dragBy(0, -200, true);
    EXPECT_EQ(callbacks, 2);
}

TEST_F(AutoFooterTest, ShortContentTriggersOnlyAtTheEndOfADrag) {
    // Content 200 is shorter than the 600-point viewport, so the normal offset test cannot be
    // relied on and the trigger waits for the end of a drag.
    attach(200);
    // Offsets set directly, without a drag, start nothing.
    scroll->setContentOffset(CGPointMake(0, 30));
    scroll->setContentOffset(CGPointMake(0, 0));
    EXPECT_EQ(callbacks, 0);
    dragBy(0, -20, true);
    EXPECT_EQ(callbacks, 1);
}

TEST_F(AutoFooterTest, NoMoreDataFromAnotherThreadThenReset) {
    attach(1000);
    // No more data is set from a background thread; the main run loop is spun until the state
    // arrives.
    std::thread([f = footer] { f->endRefreshingWithNoMoreData(); }).join();
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return footer->state() == RFRefreshStateNoMoreData; }, 10));
    EXPECT_EQ(footer->stateLabel()->text(), "No more data");
    dragBy(0, -450, true);
    // Neither the drag nor a tap on the label starts a refresh in NoMoreData.
    footer->stateLabelClick();
    EXPECT_EQ(callbacks, 0);
    footer->resetNoMoreData();
    ManualClock::advance(0);
    EXPECT_EQ(footer->state(), RFRefreshStateIdle);
    // After the reset, a tap on the label starts a refresh and runs the block once.
    footer->stateLabelClick();
    EXPECT_EQ(callbacks, 1);
    // Hiding the refreshing title during a refresh leaves the current text; the empty title shows
    // only from the next refresh.
    footer->setRefreshingTitleHidden(true);
    EXPECT_EQ(footer->stateLabel()->text(), "Loading more ...");
    footer->endRefreshing();
    ManualClock::advance(0);
    footer->beginRefreshing();
    EXPECT_EQ(footer->stateLabel()->text(), "");
}

// With paging on, the end of a refresh scrolls the content back by the footer's 44-point inset:
// from 600 to 556.
TEST_F(AutoFooterTest, PagingScrollsBackByTheBottomInset) {
    attach(1200);
    scroll->setPagingEnabled(true);
    std::vector<std::string> log;
    footer->setEndRefreshingAnimationBeginAction([&] { log.push_back("begin"); });
    footer->setEndRefreshingCompletionBlock([&] { log.push_back("done"); });
    scroll->setContentOffset(CGPointMake(0, 600));
    footer->beginRefreshing();
    footer->endRefreshing();
    ManualClock::advance(0);
    EXPECT_EQ(scroll->contentOffset().y, 600 - 44);
    // The begin action runs at once on endRefreshing; the completion block has not run yet.
    EXPECT_EQ(log, (std::vector<std::string>{"begin"}));
    ManualClock::advance(0.41);
    // The completion block runs once 0.41 more of the clock has passed.
    EXPECT_EQ(log, (std::vector<std::string>{"begin", "done"}));
}

TEST_F(AutoFooterTest, CollectionLayoutUpdateMovesTheFooterWithinTheUpdate) {
    auto layout = std::make_shared<UICollectionViewFlowLayout>();
    layout->setItemSize(CGSizeMake(375, 100));
    auto view = std::make_shared<UICollectionView>(CGRectMake(0, 100, 375, 600), layout);
    view->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentNever);
    // A data source whose item count the test raises inside a batch update; every cell comes from
    // the "c" identifier.
    struct Items : UICollectionViewDataSource {
        int64_t count = 3;
        int64_t collectionViewNumberOfItemsInSection(UICollectionView&, int64_t) override { return count; }
        UICollectionViewCellPtr collectionViewCellForItemAtIndexPath(UICollectionView& v, NSIndexPath p) override {
            return v.dequeueReusableCellWithReuseIdentifier("c", p);
        }
    };
    auto items = std::make_shared<Items>();
    view->registerClass<UICollectionViewCell>("c");
    view->setDataSource(items);
    window->addSubview(view);
    view->layoutIfNeeded();
    struct SizeLog : RFRefreshAutoStateFooter {
        // Each call stores the view's content height at the moment of the hook, then the new
        // height from the change dictionary.
        std::vector<std::pair<double, double>> calls;  // view's height then, new height
        void scrollViewContentSizeDidChange(const Value& change) override {
            if (auto s = scrollView())
                calls.emplace_back(s->contentSize().height,
                                   change.objectForKey(Value(NSKeyValueChangeNewKey)).CGSizeValue().height);
            // The base hook is still called, so the footer moves as usual after the values are
            // logged.
            RFRefreshAutoStateFooter::scrollViewContentSizeDidChange(change);
        }
    };
    auto footer = RFRefreshFooter::footerWithRefreshingBlock<SizeLog>(nullptr);
    rf_setFooter(*view, footer);
    // Three 100-point lines with 10 between.
    EXPECT_EQ(footer->frame().origin.y, 320);
    // The total data count sums the collection's items, here 3.
    EXPECT_EQ(rf_totalDataCount(*view), 3);
    view->performBatchUpdates([&] {
        items->count = 5;
        view->insertItemsAtIndexPaths({{0, 3}, {0, 4}});
    });
    // Five 100-point items with 10 between end at 5 * 100 + 4 * 10 = 540, and the footer has moved
    // there by the end of the batch update.
    EXPECT_EQ(footer->frame().origin.y, 540);
    EXPECT_EQ(rf_totalDataCount(*view), 5);
    // The hook told the footer while the view still had the old size, before the view's own change.
    ASSERT_FALSE(footer->calls.empty());
    // The first call saw the view at 320 while the new value was already 540.
    EXPECT_EQ(footer->calls.front(), (std::pair<double, double>{320, 540}));
}

// A control whose scroll view went away during a refresh (the screen closed while its owner
// holds the control), or that never had one, still calls its owner back: the refresh callback
// when it begins, the end actions when it ends. Only the insets have nothing to act on.
TEST_F(FooterTest, ControlsWithoutAScrollViewStillCallTheirOwnerBack) {
    using Control = std::shared_ptr<RFRefreshComponent>;
    using Block = RFRefreshComponent::Block;
    // Each case names a control kind, how to build it around a block and how to attach it to a
    // scroll view, so one loop checks all of them.
    struct Case {
        const char* kind;
        Control (*make)(Block);
        void (*attach)(UIScrollView&, const Control&);
    };
    const Case cases[] = {
        {"header",
         [](Block b) -> Control { return RFRefreshHeader::headerWithRefreshingBlock<RFRefreshNormalHeader>(b); },
         [](UIScrollView& s, const Control& c) { rf_setHeader(s, std::static_pointer_cast<RFRefreshHeader>(c)); }},
        {"header (layer variant)",
         [](Block b) -> Control {
             auto header = RFRefreshHeader::headerWithRefreshingBlock<RFRefreshNormalHeader>(b);
             // This case differs from the plain header only in this flag, so both header paths are
             // covered.
             header->setIsCollectionViewAnimationBug(true);
             return header;
         },
         [](UIScrollView& s, const Control& c) { rf_setHeader(s, std::static_pointer_cast<RFRefreshHeader>(c)); }},
        {"back footer",
         [](Block b) -> Control { return RFRefreshFooter::footerWithRefreshingBlock<RFRefreshBackNormalFooter>(b); },
         [](UIScrollView& s, const Control& c) { rf_setFooter(s, std::static_pointer_cast<RFRefreshFooter>(c)); }},
        {"auto footer",
         [](Block b) -> Control { return RFRefreshFooter::footerWithRefreshingBlock<RFRefreshAutoNormalFooter>(b); },
         [](UIScrollView& s, const Control& c) { rf_setFooter(s, std::static_pointer_cast<RFRefreshFooter>(c)); }},
        {"trailer",
         [](Block b) -> Control { return RFRefreshTrailer::trailerWithRefreshingBlock<RFRefreshNormalTrailer>(b); },
         [](UIScrollView& s, const Control& c) { rf_setTrailer(s, std::static_pointer_cast<RFRefreshTrailer>(c)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::vector<std::string> log;
        Control control = c.make([&] { log.push_back("refresh"); });
        control->setEndRefreshingAnimationBeginAction([&] { log.push_back("ending"); });
        control->setEndRefreshingCompletionBlock([&] { log.push_back("ended"); });
        auto scroll = scrollOf(CGSizeMake(375, 1000));
        c.attach(*scroll, control);
        control->beginRefreshing();
        ASSERT_EQ(control->state(), RFRefreshStateRefreshing);
        ManualClock::advance(0.3);
        EXPECT_EQ(log, (std::vector<std::string>{"refresh"}));
        // The view is taken off the window and its last strong reference dropped; the expired weak
        // pointer shows the control kept no strong hold on it.
        scroll->removeFromSuperview();
        std::weak_ptr<UIScrollView> gone = scroll;
        scroll.reset();
        ASSERT_TRUE(gone.expired());
        // The control's scrollView now returns null, so endRefreshing runs with no view to act on.
        EXPECT_EQ(control->scrollView(), nullptr);
        control->endRefreshing();
        ManualClock::advance(0.5);
        EXPECT_EQ(control->state(), RFRefreshStateIdle);
        // The automatic footer has no ending animation when it does not page.
        const bool animates = std::string(c.kind) != "auto footer";
        if (animates) EXPECT_DOUBLE_EQ(control->pullingPercent(), 0.0);
        EXPECT_EQ(log, animates ? (std::vector<std::string>{"refresh", "ending", "ended"})
                                : (std::vector<std::string>{"refresh", "ended"}));

        // Never in a scroll view: on screen in a plain view, a refresh still calls back.
        log.clear();
        // A fresh control goes straight into the plain window, never into a scroll view, and must
        // still call its block when it begins.
        control = c.make([&] { log.push_back("refresh"); });
        window->addSubview(control);
        control->beginRefreshing();
        ASSERT_EQ(control->state(), RFRefreshStateRefreshing);
        ManualClock::advance(0.3);
        EXPECT_EQ(log, (std::vector<std::string>{"refresh"}));
        control->removeFromSuperview();
    }
}

// --- trailer ---

TEST_F(FooterTest, TrailerGeometry) {
    struct Case {
        double content, x, happen, delta;
    };
    // Width 1000 against a 375-point viewport gives happen = 625 and a 60-point inset; width 200
    // leaves 175 points empty, so the trailer sits at 375, triggers from 0 and needs 60 + 175 =
    // 235.
    for (Case c : {Case{1000, 1000, 625, 60}, Case{200, 375, 0, 60 + 175}}) {
        SCOPED_TRACE(c.content);
        auto scroll = scrollOf(CGSizeZero, CGRectMake(0, 100, 375, 300));
        // Vertical bounce is turned on first to show that attaching the trailer turns it off and
        // turns horizontal bounce on.
        scroll->setAlwaysBounceVertical(true);
        auto trailer = RFRefreshTrailer::trailerWithRefreshingBlock<RFRefreshNormalTrailer>([this] { ++callbacks; });
        rf_setTrailer(*scroll, trailer);
        EXPECT_FALSE(scroll->alwaysBounceVertical());
        EXPECT_TRUE(scroll->alwaysBounceHorizontal());
        scroll->setContentSize(CGSizeMake(c.content, 300));
        // The content width is set after attaching, and the clock is advanced so the trailer's
        // layout follows it.
        ManualClock::advance(0);
        EXPECT_EQ(trailer->frame().origin.x, c.x);
        // The trailer is 60 points wide and as tall as the 300-point view.
        EXPECT_EQ(trailer->frame().size, CGSizeMake(60, 300));
        EXPECT_EQ(trailer->happenOffsetX(), c.happen);
        // Past the end the finger's travel shows rubber-banded; the thresholds are read on the
        // offsets a drag delivers, set here under the finger.
        auto touch = dragBy(-(c.happen + 60), 0, false, {300, 250});
        // The horizontal overscroll of 60 points is rubber-banded against the 375-point width.
        EXPECT_NEAR(scroll->contentOffset().x, c.happen + rubberBanded(60, 375), 1e-9);
        EXPECT_EQ(trailer->state(), RFRefreshStateIdle);
        scroll->setContentOffset(CGPointMake(c.happen + 60, 0));
        EXPECT_EQ(trailer->state(), RFRefreshStateIdle);
        // As for the footer, exactly one trailer width is still Idle and one point more is
        // Pulling.
        scroll->setContentOffset(CGPointMake(c.happen + 61, 0));
        EXPECT_EQ(trailer->state(), RFRefreshStatePulling);
        EXPECT_EQ(trailer->stateLabel()->text(), "Release to see more");
        // The vertical title: unlimited lines, in the trailer.
        EXPECT_EQ(trailer->stateLabel()->numberOfLines(), 0);
        EXPECT_EQ(trailer->stateLabel()->superview().get(), trailer.get());
        // The finger lifts where the drag would have brought it, 10 points of pan start plus
        // happen + 61 to the left of x = 300.
        UITouchInjection::touchUp(touch, {300 - 10 - (c.happen + 61), 250});
        ManualClock::advance(1.0 / 60);
        EXPECT_EQ(trailer->state(), RFRefreshStateRefreshing);
        // While refreshing, the label still shows the pulling title.
        EXPECT_EQ(trailer->stateLabel()->text(), "Release to see more");
        EXPECT_EQ(rf_insetR(*scroll), c.delta);
        // The offset is held at happen + 60, one trailer width past the end, while the inset on
        // the right keeps the trailer in view.
        EXPECT_EQ(scroll->contentOffset().x, c.happen + 60);
        ManualClock::advance(0.25);
        EXPECT_EQ(callbacks, 1);
        trailer->endRefreshing();
        ManualClock::advance(0.5);
        EXPECT_EQ(rf_insetR(*scroll), 0);
        callbacks = 0;
        scroll->removeFromSuperview();
    }
}

}  // namespace
