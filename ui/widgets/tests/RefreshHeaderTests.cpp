// The refresh header on a table under a navigation bar in a tab: pull
// thresholds, release, the refresh callback, ending from anywhere, off-window
// refreshes, alpha, hidden controls, the layer variant, and the texts.

#include "WidgetTestSupport.h"

#include <ui_widgets/RFRefreshConfig.h>
#include <ui_widgets/RFRefreshGeometry.h>
#include <ui_widgets/RFRefreshGifHeader.h>
#include <ui_widgets/RFRefreshNormalHeader.h>
#include <ui_widgets/RFRefreshSlots.h>

#include <platform_dispatch/Dispatch.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSCalendar.h>
#include <platform_runtime/ObjCClass.h>
#include <platform_runtime/ObjCDeclare.h>
#include <platform_uikit/CGContext.h>
#include <platform_uikit/NSLayoutConstraint.h>
#include <platform_uikit/UIDevice.h>

#include <cmath>
#include <thread>

using namespace widgets_test;

namespace {

// A screen controller with a runtime action, as the app's lists have.
class ListScreen : public NSObject {
    // Runtime class registration, so the header's target-action call can find the operation
    // registered below by its name.
    NS_CLASS(ListScreen, NSObject)
public:
    // Counts the runs of the "refreshData" operation, so a test can tell whether the target's
    // action ran, and how often.
    int refreshes = 0;
    // Optional shared log. The fixture points it at its own vector, so entries from the block and
    // from the action land in one ordered list. When null, nothing is recorded.
    std::vector<std::string>* log = nullptr;
};

// Registers "refreshData" as an instance operation that the header can call by name. A name that
// is never registered, like "noSuchAction" below, finds nothing here.
NS_CLASS_LOAD(ListScreen) {
    // The arguments are ignored and an empty Value is returned. The only effects are the counter
    // and the optional log entry.
    cls.addInstanceOperation("refreshData", [](NSObject& self, const Value::Array&) {
        auto& screen = static_cast<ListScreen&>(self);
        ++screen.refreshes;
        if (screen.log) screen.log->push_back("refreshData");
        return Value();
    });
}

// Records every state the header takes and how far the pull was.
class LoggingHeader : public RFRefreshNormalHeader {
public:
    // Each state change, in order. A repeated set of the state already held is not recorded.
    std::vector<int64_t> states;
    // Counts of the two observer callbacks. The hidden-control test compares these against a
    // snapshot it takes itself.
    int contentSizeCalls = 0, offsetCalls = 0;
    void setState(RFRefreshState state) override {
        // Compared before the base call, because afterwards state() already returns the new state
        // and nothing would ever be recorded.
        if (state != this->state()) states.push_back(state);
        RFRefreshNormalHeader::setState(state);
    }
    void scrollViewContentSizeDidChange(const Value& change) override {
        ++contentSizeCalls;
        RFRefreshNormalHeader::scrollViewContentSizeDidChange(change);
    }
    void scrollViewContentOffsetDidChange(const Value& change) override {
        ++offsetCalls;
        RFRefreshNormalHeader::scrollViewContentOffsetDidChange(change);
    }
};

// Fixture: a 30-row table screen and a LoggingHeader that has both a target action and a block.
// Each refresh therefore logs "block" and then "refreshData".
class HeaderTest : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        screen = std::make_unique<TableScreen>(30);
        target = std::make_shared<ListScreen>();
        target->log = &log;
        // Created with the target and the action name; the block is added on the next line, so
        // both callbacks are set.
        header = RFRefreshHeader::headerWithRefreshingTarget<LoggingHeader>(target, "refreshData");
        header->setRefreshingBlock([this] { log.push_back("block"); });
        // Attaching sets the header's frame and observers. The effective inset is only final after
        // the layout turn, so `top` is read after it.
        rf_setHeader(*screen->table, header);
        ManualClock::advance(0);  // one turn: layout
        // The effective top inset at rest. Every offset in these tests is measured from -top.
        top = rf_insetT(*screen->table);
    }
    void TearDown() override {
        // The screen goes first, hiding its window, before the base teardown advances the clock 5
        // s and resets the application.
        screen.reset();
        WidgetTest::TearDown();
    }
    UITableView& table() { return *screen->table; }
    // Drags down from rest until the content shows `pull` points past its resting offset: the
    // pan's 10-point start, then as far as the rubber-banding turns into `pull`.
    std::shared_ptr<UITouch> pullBy(double pull, bool lift) {
        // Example: pull 27 in an 812-point table gives fingerPastEdge = 27 / (0.55 × (1 − 27/812))
        // ≈ 50.8. That makes finger ≈ 60.8, with 10 of it used to start the pan.
        const double finger = 10 + fingerPastEdge(pull, table().bounds().size.height);
        // The step count is truncated to an int, so these moves stop short of the target position.
        auto touch = screen->drag(300, 1, int(finger), false);
        // This last move lands exactly at 300 + finger. If not lifted, the caller must cancel or
        // lift the returned touch.
        UITouchInjection::touchMove(touch, {200, 300 + finger});
        if (lift) UITouchInjection::touchUp(touch, {200, 300 + finger});
        return touch;
    }

    std::unique_ptr<TableScreen> screen;
    std::shared_ptr<ListScreen> target;
    std::shared_ptr<LoggingHeader> header;
    std::vector<std::string> log;
    double top = 0;
};

// The header at rest: its placement, inset, texts and attaching or detaching.
TEST_F(HeaderTest, RestsAboveTheContentUnderTheBars) {
    // True from UIKit 11 on, where the header reads the adjusted inset.
    const bool adjusted = UIKitIsAvailable(11);
    EXPECT_EQ(rf_scrollViewHasAdjustedInset(), adjusted);
    // The effective inset is the adjusted one from 11 on (bars and safe area), the raw one before,
    // where the controller puts the status and navigation bars' heights into it.
    EXPECT_EQ(top, adjusted ? table().adjustedContentInset().top : table().contentInset().top);
    if (!adjusted) {
        EXPECT_EQ(top, 88);
    }
    // At rest the content starts just under the bars, so the offset is exactly minus the inset.
    EXPECT_EQ(table().contentOffset().y, -top);
    // The header sits one header height (54) above the content origin and spans the 375-point
    // width.
    EXPECT_EQ(header->frame(), CGRectMake(0, -54, 375, 54));
    EXPECT_EQ(header->scrollViewOriginalInset().top, top);
    EXPECT_TRUE(table().alwaysBounceVertical());
    // The header is first among the table's subviews, which puts it behind the cells.
    EXPECT_EQ(table().subviews().front(), header);
    EXPECT_EQ(header->stateLabel()->text(), "Pull down to refresh");
    EXPECT_EQ(header->lastUpdatedTimeLabel()->text(), "Last updated: Never");
    // Assigning the same header changes nothing; nil removes it.
    rf_setHeader(table(), header);
    EXPECT_EQ(header->superview().get(), &table());
    rf_setHeader(table(), nullptr);
    EXPECT_EQ(header->superview(), nullptr);
    EXPECT_EQ(rf_header(table()), nullptr);
}

// The header reads the offset a drag gives, which is rubber-banded past the resting edge. At
// exactly one header height (54) past it the header is not yet Pulling; strictly beyond, it is.
// The exact offsets are set while the finger holds the content, as a drag delivers them.
TEST_F(HeaderTest, PullThresholdsAreStrict) {
    // Each case gives a pull in points, the expected state and pullingPercent, which is pull / 54.
    // For example, 27 gives 0.5.
    struct Case {
        double pull;
        int64_t state;
        double percent;
    };
    // 54 gives percent 1.0 but stays Idle. 55 gives 55/54 ≈ 1.0185 and is the first value that is
    // Pulling.
    const Case cases[] = {{27, RFRefreshStateIdle, 0.5}, {54, RFRefreshStateIdle, 1.0}, {55, RFRefreshStatePulling, 55.0 / 54}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pull);
        // A one-point pull only starts a drag that holds the content. The exact offset is then set
        // directly.
        auto touch = pullBy(1, false);
        ASSERT_TRUE(table().isDragging());
        table().setContentOffset(CGPointMake(0, -top - c.pull));
        EXPECT_EQ(header->state(), c.state);
        EXPECT_DOUBLE_EQ(header->pullingPercent(), c.percent);
        UITouchInjection::touchCancel(touch);  // a cancelled pull while Pulling refreshes
        // Ending and advancing one second brings the header back to Idle whatever the cancel
        // started. Clearing the states keeps each case independent.
        header->endRefreshing();
        ManualClock::advance(1);
        header->states.clear();
    }
    // A finger shows less than it travels: 55 points past the edge show 29 (Idle), and Pulling
    // takes some 105 points in this 812-point table.
    const double height = table().bounds().size.height;
    const struct {
        double finger;
        int64_t state;
    } fingers[] = {{55, RFRefreshStateIdle}, {fingerPastEdge(54, height) + 1, RFRefreshStatePulling}};
    for (const auto& f : fingers) {
        SCOPED_TRACE(f.finger);
        // Ten one-point moves start the pan. Travel past that is measured from 310.
        auto touch = screen->drag(300, 1, 10, false);
        UITouchInjection::touchMove(touch, {200, 310 + f.finger});
        // rubberBanded(55, 812) ≈ 29.2, so the first case stays Idle.
        EXPECT_NEAR(table().contentOffset().y, -top - rubberBanded(f.finger, height), 1e-9);
        EXPECT_EQ(header->state(), f.state);
        EXPECT_NEAR(header->pullingPercent(), rubberBanded(f.finger, height) / 54, 1e-9);
        UITouchInjection::touchCancel(touch);
        header->endRefreshing();
        ManualClock::advance(1);
        header->states.clear();
    }
    // Dragging back to exactly the threshold leaves Pulling.
    auto touch = pullBy(60, false);
    EXPECT_NEAR(table().contentOffset().y, -top - 60, 1e-9);
    EXPECT_EQ(header->state(), RFRefreshStatePulling);
    table().setContentOffset(CGPointMake(0, -top - 54));
    EXPECT_EQ(header->state(), RFRefreshStateIdle);
    EXPECT_EQ(header->states, (std::vector<int64_t>{RFRefreshStatePulling, RFRefreshStateIdle}));
    UITouchInjection::touchCancel(touch);
}

TEST_F(HeaderTest, ReleaseWhilePullingRefreshesOnceAndEndingReturnsToRest) {
    // After the lift the state stays Pulling until the bounce moves the offset.
    pullBy(70, true);
    EXPECT_EQ(header->state(), RFRefreshStatePulling);
    ManualClock::advance(1.0 / 60);  // the first bounce step reaches the header
    EXPECT_EQ(header->state(), RFRefreshStateRefreshing);
    // The inset grows by the header height, so the header stays visible above the content while
    // refreshing.
    EXPECT_EQ(rf_insetT(table()), top + 54);
    EXPECT_EQ(table().contentOffset().y, -(top + 54));
    EXPECT_DOUBLE_EQ(header->pullingPercent(), 1.0);
    EXPECT_TRUE(log.empty());  // the callback waits for the 0.25 s animation
    // After the 0.25 s start animation both callbacks have run once, the block before the target's
    // action.
    ManualClock::advance(0.25);
    EXPECT_EQ(log, (std::vector<std::string>{"block", "refreshData"}));
    EXPECT_EQ(header->loadingView()->isAnimating(), true);
    EXPECT_TRUE(header->arrowView()->isHidden());

    // Scrolling during the refresh keeps the header in view.
    ManualClock::advance(1);
    header->endRefreshing();
    EXPECT_EQ(header->state(), RFRefreshStateRefreshing);  // queued onto the main queue
    ManualClock::advance(0);
    EXPECT_EQ(header->state(), RFRefreshStateIdle);
    // The inset's return to `top` and the percent's return to 0 are complete within 0.41 s.
    ManualClock::advance(0.41);
    EXPECT_EQ(rf_insetT(table()), top);
    EXPECT_DOUBLE_EQ(header->pullingPercent(), 0.0);
    // Exactly three transitions, with no step between them.
    EXPECT_EQ(header->states,
              (std::vector<int64_t>{RFRefreshStatePulling, RFRefreshStateRefreshing, RFRefreshStateIdle}));
    EXPECT_EQ(target->refreshes, 1);
    EXPECT_TRUE(header->lastUpdatedTime().has_value());
    // rfind with position 0 checks for a prefix, since the time after "Today" varies with the
    // clock.
    EXPECT_EQ(header->lastUpdatedTimeLabel()->text().rfind("Last updated: Today", 0), 0u);
}

// The date of the last refresh is written through to the defaults file: read again as in a new
// process, it is still a date, and a new header shows it.
TEST_F(HeaderTest, TheLastUpdateOutlivesTheProcess) {
    // A header that is already in a window goes straight to Refreshing. The 0.3 s wait lets the
    // callbacks run before it ends.
    header->beginRefreshing();
    ManualClock::advance(0.3);
    header->endRefreshing();
    ManualClock::advance(0.5);
    ASSERT_TRUE(header->lastUpdatedTime().has_value());
    // Drops the in-memory store, so the next read comes from the file, as in a new process.
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->objectForKey(RFRefreshHeaderLastUpdatedTimeKey).isDate());
    // A new header with no block reads the stored date when it is created.
    auto next = RFRefreshHeader::headerWithRefreshingBlock<RFRefreshNormalHeader>(nullptr);
    EXPECT_EQ(next->lastUpdatedTimeLabel()->text().rfind("Last updated: Today", 0), 0u);
}

TEST_F(HeaderTest, ReleaseWhileIdleOnlyFollowsThePull) {
    // A pull of 40 is below 54, so the release happens while Idle and no refresh starts.
    pullBy(40, true);
    EXPECT_EQ(header->state(), RFRefreshStateIdle);
    ManualClock::advance(1);
    EXPECT_EQ(header->state(), RFRefreshStateIdle);
    EXPECT_EQ(table().contentOffset().y, -top);
    EXPECT_DOUBLE_EQ(header->pullingPercent(), 0.0);  // the bounce brought it back to rest
    EXPECT_TRUE(log.empty());
}

TEST_F(HeaderTest, EndingBeforeTheStartAnimationStillCallsBackOnce) {
    // Begin and end fall inside the 0.25 s start animation. The callbacks still run, each once,
    // after the header is already Idle.
    header->beginRefreshing();
    EXPECT_EQ(header->state(), RFRefreshStateRefreshing);
    header->endRefreshing();
    ManualClock::advance(0.1);
    EXPECT_EQ(header->state(), RFRefreshStateIdle);
    ManualClock::advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"block", "refreshData"}));
    EXPECT_EQ(rf_insetT(table()), top);
}

TEST_F(HeaderTest, EndRefreshingFromABackgroundQueue) {
    header->beginRefreshing();
    ManualClock::advance(0.3);
    // join makes sure endRefreshing has returned before the check. The state is still Refreshing
    // because the end waits on the main queue.
    std::thread([h = header] { h->endRefreshing(); }).join();
    EXPECT_EQ(header->state(), RFRefreshStateRefreshing);
    // Only spinning the main run loop lets the queued end run. 10 is the limit passed for the
    // wait.
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return header->state() == RFRefreshStateIdle; }, 10));
}

TEST_F(HeaderTest, OffWindowRequestWaitsForTheFirstDraw) {
    // A scroll view that is in no window, so a refresh request cannot start.
    auto loose = std::make_shared<UIScrollView>(CGRectMake(0, 0, 375, 600));
    loose->setContentSize(CGSizeMake(375, 1000));
    auto offWindow = RFRefreshHeader::headerWithRefreshingBlock<LoggingHeader>([this] { log.push_back("loose"); });
    rf_setHeader(*loose, offWindow);
    // Off-window, begin gives WillRefresh. isRefreshing counts that state as refreshing, and a
    // repeated begin changes nothing.
    offWindow->beginRefreshing();
    EXPECT_EQ(offWindow->state(), RFRefreshStateWillRefresh);
    EXPECT_TRUE(offWindow->isRefreshing());
    offWindow->beginRefreshing();
    EXPECT_EQ(offWindow->state(), RFRefreshStateWillRefresh);
    // Time alone does not move WillRefresh on; only the first display pass in a window does.
    ManualClock::advance(0.5);
    EXPECT_EQ(offWindow->state(), RFRefreshStateWillRefresh);
    screen->controller->view()->addSubview(loose);
    ManualClock::advance(0);  // the display pass at the end of the turn
    EXPECT_EQ(offWindow->state(), RFRefreshStateRefreshing);
    ManualClock::advance(0.3);
    EXPECT_EQ(log, (std::vector<std::string>{"loose"}));

    // Refreshing and off-window: a second request keeps Refreshing.
    loose->removeFromSuperview();
    offWindow->beginRefreshing();
    EXPECT_EQ(offWindow->state(), RFRefreshStateRefreshing);
}

TEST_F(HeaderTest, AlphaFollowsThePullUnlessRefreshing) {
    // With automatic alpha, alpha follows pullingPercent, so at rest it is 0 and a pull of 27
    // gives 27/54 = 0.5.
    header->setAutomaticallyChangeAlpha(true);
    EXPECT_DOUBLE_EQ(header->alpha(), 0.0);
    auto touch = pullBy(27, false);
    EXPECT_NEAR(header->alpha(), 0.5, 1e-9);  // the offset is rubber-banded back to 27 to within rounding
    UITouchInjection::touchCancel(touch);
    ManualClock::advance(1);
    header->beginRefreshing();
    ManualClock::advance(0.3);
    // During a refresh, alpha stays at whatever value it has. Neither a new percent nor turning
    // the option off changes it.
    double during = header->alpha();
    header->setPullingPercent(0.2);
    EXPECT_EQ(header->alpha(), during);
    header->setAutomaticallyChangeAlpha(false);
    EXPECT_EQ(header->alpha(), during);
}

TEST_F(HeaderTest, HiddenControlHearsContentSizeButNotOffsets) {
    header->setHidden(true);
    // Snapshots the counters, since attaching and layout may already have called both observers.
    int sizes = header->contentSizeCalls, offsets = header->offsetCalls;
    table().setContentSize(CGSizeMake(375, 5000));
    table().setContentOffset(CGPointMake(0, 100));
    EXPECT_EQ(header->contentSizeCalls, sizes + 1);
    EXPECT_EQ(header->offsetCalls, offsets);
    header->setHidden(false);
    // Once shown again, offset changes reach the header again.
    table().setContentOffset(CGPointMake(0, 0));
    EXPECT_EQ(header->offsetCalls, offsets + 1);
}

TEST_F(HeaderTest, LayerVariantAnimatesBoundsUnderItsKeys) {
    // The layer variant animates the table layer's bounds under named keys and disables
    // interaction while the start animation runs.
    header->setIsCollectionViewAnimationBug(true);
    header->setAutomaticallyChangeAlpha(true);
    header->setEndRefreshingCompletionBlock([this] { log.push_back("ended"); });
    header->beginRefreshing();
    auto keys = table().layer()->animationKeys();
    EXPECT_EQ(keys, (std::vector<std::string>{RFRefreshHeader::kRefreshingBoundsKey}));
    EXPECT_FALSE(table().isUserInteractionEnabled());
    EXPECT_TRUE(log.empty());
    ManualClock::advance(0.26);
    EXPECT_EQ(log, (std::vector<std::string>{"block", "refreshData"}));
    EXPECT_TRUE(table().isUserInteractionEnabled());
    // After the animation the model values are final: the inset is larger by 54, the offset
    // matches it, and no animation is left.
    EXPECT_EQ(rf_insetT(table()), top + 54);
    EXPECT_EQ(table().contentOffset().y, -(top + 54));
    EXPECT_TRUE(table().layer()->animationKeys().empty());

    header->endRefreshing();
    // The end sets the inset and alpha at once. The bounds and opacity animations, under their own
    // keys, carry the visible change.
    ManualClock::advance(0);
    EXPECT_EQ(table().layer()->animationKeys(), (std::vector<std::string>{RFRefreshHeader::kRefreshing2IdleBoundsKey}));
    EXPECT_EQ(header->layer()->animationKeys(),
              (std::vector<std::string>{RFRefreshHeader::kRefreshing2IdleOpacityKey}));
    EXPECT_EQ(rf_insetT(table()), top);
    EXPECT_DOUBLE_EQ(header->alpha(), 0.0);
    ManualClock::advance(0.41);
    // The completion block runs after the end animation, and interaction stays enabled.
    EXPECT_EQ(log.back(), "ended");
    EXPECT_TRUE(table().isUserInteractionEnabled());
    EXPECT_TRUE(table().layer()->animationKeys().empty());
}

TEST_F(HeaderTest, LayerVariantEndedBeforeTheAnimationStillCallsBack) {
    // In the layer variant, ending right after beginning still runs both callbacks once and
    // restores the inset.
    header->setIsCollectionViewAnimationBug(true);
    header->beginRefreshing();
    header->endRefreshing();
    ManualClock::advance(0);
    EXPECT_EQ(header->state(), RFRefreshStateIdle);
    ManualClock::advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"block", "refreshData"}));
    EXPECT_EQ(rf_insetT(table()), top);
}

TEST_F(HeaderTest, TargetWithoutTheActionIsSkipped) {
    // Replacing the action with an unregistered name leaves the block running, while the target is
    // never called.
    header->setRefreshingTarget(target, "noSuchAction");
    header->beginRefreshing();
    ManualClock::advance(0.3);
    EXPECT_EQ(log, (std::vector<std::string>{"block"}));
    EXPECT_EQ(target->refreshes, 0);
}

TEST_F(HeaderTest, NotAttachedToAViewThatIsNotAScrollView) {
    // Added to a plain view, the header finds no scroll view and gets no pan to observe.
    auto plain = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    auto loose = RFRefreshHeader::headerWithRefreshingBlock<RFRefreshNormalHeader>(nullptr);
    plain->addSubview(loose);
    EXPECT_EQ(loose->scrollView(), nullptr);
    EXPECT_EQ(loose->pan(), nullptr);
}

// --- last-updated texts, with a fixed clock in UTC ---

class HeaderTextTest : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        // A fixed clock, so "Today" and the year comparisons in the text cases do not depend on
        // when the tests run.
        NSDate::setClockForTesting([] { return at(2026, 12, 10, 21, 5); });
        header = RFRefreshHeader::headerWithRefreshingBlock<RFRefreshNormalHeader>(nullptr);
    }
    void TearDown() override {
        NSDate::resetClockForTesting();
        WidgetTest::TearDown();
    }
    // Seconds since the reference date for the given components in the Gregorian calendar in UTC,
    // whatever the system zone is.
    static double at(int y, int mo, int d, int h, int mi) {
        NSDateComponents c;
        c.setYear(y); c.setMonth(mo); c.setDay(d); c.setHour(h); c.setMinute(mi);
        auto calendar = NSCalendar::calendarWithIdentifier(NSCalendarIdentifierGregorian);
        calendar->setTimeZone(NSTimeZone::timeZoneWithName("UTC"));
        return calendar->dateFromComponents(c)->timeIntervalSinceReferenceDate();
    }
    std::shared_ptr<RFRefreshNormalHeader> header;
};

TEST_F(HeaderTextTest, LastUpdatedTexts) {
    struct Case {
        const char* name;
        std::optional<double> stored;
        const char* text;
    };
    // Same calendar day as the clock gives "Today HH:mm". Another day of the same year gives
    // "MM-dd HH:mm", even for the same day number in another month. Another year gives the full
    // date.
    const Case cases[] = {
        {"today at ten past ten", at(2026, 12, 10, 10, 10), "Last updated: Today 10:10"},
        {"same day of another month", at(2026, 11, 10, 10, 10), "Last updated: 11-10 10:10"},
        {"same day of another year", at(2025, 12, 10, 9, 5), "Last updated: 2025-12-10 09:05"},
        {"earlier this year", at(2026, 3, 2, 23, 59), "Last updated: 03-02 23:59"},
        {"nothing stored", std::nullopt, "Last updated: Never"},
    };
    auto defaults = NSUserDefaults::standardUserDefaults();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            defaults->setObject(Value(NSDate(*c.stored)), RFRefreshHeaderLastUpdatedTimeKey);
        else
            defaults->removeObjectForKey(RFRefreshHeaderLastUpdatedTimeKey);
        // Setting the key again makes the header read the store and redraw the label for each
        // case.
        header->setLastUpdatedTimeKey(RFRefreshHeaderLastUpdatedTimeKey);
        EXPECT_EQ(header->lastUpdatedTimeLabel()->text(), c.text);
    }
}

TEST_F(HeaderTextTest, CustomClosureReplacesTheWholeText) {
    std::vector<bool> seen;
    // The closure gets the stored date or none, and its result is the whole label text, with no
    // prefix added.
    header->setLastUpdatedTimeText([&](const std::optional<NSDate>& date) -> std::optional<std::string> {
        seen.push_back(date.has_value());
        return date ? "custom" : "custom none";
    });
    EXPECT_EQ(header->lastUpdatedTimeLabel()->text(), "custom none");
    NSUserDefaults::standardUserDefaults()->setObject(Value(NSDate::date()), RFRefreshHeaderLastUpdatedTimeKey);
    header->setLastUpdatedTimeKey(RFRefreshHeaderLastUpdatedTimeKey);
    EXPECT_EQ(header->lastUpdatedTimeLabel()->text(), "custom");
    // The closure ran once when it was set, with no date, and once after the key was set, with the
    // stored date.
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

TEST_F(HeaderTextTest, HiddenTimeLabelStopsUpdatesAndLeavesTheStateLabelTheWholeHeader) {
    header->lastUpdatedTimeLabel()->setHidden(true);
    header->lastUpdatedTimeLabel()->setText("stale");
    NSUserDefaults::standardUserDefaults()->setObject(Value(NSDate::date()), RFRefreshHeaderLastUpdatedTimeKey);
    header->setLastUpdatedTimeKey(RFRefreshHeaderLastUpdatedTimeKey);
    // A hidden time label is not rewritten, so the text set by hand stays.
    EXPECT_EQ(header->lastUpdatedTimeLabel()->text(), "stale");
    header->setFrame(CGRectMake(0, -54, 375, 54));
    header->layoutIfNeeded();
    header->placeSubviews();
    // With the time label hidden, the state label takes the header's full 375 × 54 bounds.
    EXPECT_EQ(header->stateLabel()->frame(), CGRectMake(0, 0, 375, 54));
}

TEST_F(HeaderTextTest, LanguageChangeKeepsACustomKey) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(Value(NSDate(at(2025, 1, 2, 3, 4))), "MyListKey");
    defaults->setObject(Value(NSDate(at(2026, 12, 10, 8, 0))), RFRefreshHeaderLastUpdatedTimeKey);
    auto scroll = std::make_shared<UIScrollView>(CGRectMake(0, 0, 375, 600));
    rf_setHeader(*scroll, header);  // attached controls hear language changes
    // The custom key is read instead of the default one, whose stored date is different.
    header->setLastUpdatedTimeKey("MyListKey");
    EXPECT_EQ(header->lastUpdatedTimeLabel()->text(), "Last updated: 2025-01-02 03:04");
    // The language change redraws both labels in Chinese and still reads the custom key.
    RFRefreshConfig::defaultConfig()->setLanguageCode("zh-Hans");
    EXPECT_EQ(header->lastUpdatedTimeKey(), "MyListKey");
    EXPECT_EQ(header->stateLabel()->text(), "下拉刷新");
    EXPECT_EQ(header->lastUpdatedTimeLabel()->text(), "上次更新：2025-01-02 03:04");
    // The config is shared, so English is restored for the tests that follow.
    RFRefreshConfig::defaultConfig()->setLanguageCode("en");
    EXPECT_EQ(header->stateLabel()->text(), "Pull down to refresh");
}

TEST_F(HeaderTextTest, GifFramesFollowThePull) {
    auto gif = RFRefreshHeader::headerWithRefreshingBlock<RFRefreshGifHeader>(nullptr);
    std::vector<UIImagePtr> images;
    for (int i = 0; i < 10; ++i) {
        // Ten separate 20 × 20 images. The checks compare image identity, so the frames need no
        // distinct content.
        CGContext context(CGSizeMake(20, 20), 1);
        images.push_back(UIImage::imageWithCGImage(context.makeImage(), 1, UIImageOrientationUp));
    }
    gif->setImages(images, RFRefreshStateIdle);
    struct Case { double percent; std::size_t index; };
    // The index is the percent times the ten frames, truncated and clamped: 0.55 gives 5, 1.2
    // gives 9, 0 and below give 0, and huge or infinite values give 9.
    for (Case c : {Case{0.55, 5}, Case{1.2, 9}, Case{0, 0}, Case{-0.3, 0}, Case{1e300, 9}, Case{HUGE_VAL, 9}}) {
        SCOPED_TRACE(c.percent);
        gif->setPullingPercent(c.percent);
        EXPECT_EQ(gif->gifView()->image(), images[c.index]);
    }
    // 20-point images leave the 54-point height. A 60-point image grows the header to 60, and an
    // empty list changes nothing.
    EXPECT_EQ(gif->frame().size.height, 54);
    CGContext tall(CGSizeMake(60, 60), 1);
    gif->setImages({UIImage::imageWithCGImage(tall.makeImage(), 1, UIImageOrientationUp)}, RFRefreshStatePulling);
    EXPECT_EQ(gif->frame().size.height, 60);
    gif->setImages({}, RFRefreshStateRefreshing);  // nothing
    EXPECT_EQ(gif->frame().size.height, 60);
    // A refresh begun off-window counts as fully pulled while it waits for the first draw.
    gif->beginRefreshing();
    EXPECT_EQ(gif->state(), RFRefreshStateWillRefresh);
    EXPECT_EQ(gif->pullingPercent(), 1.0);
    EXPECT_EQ(gif->gifView()->image(), images[9]);
}

}  // namespace

namespace {

TEST_F(HeaderTextTest, LabelsWithTheirOwnConstraintsKeepTheirFrames) {
    header->setFrame(CGRectMake(0, -54, 375, 54));
    auto label = header->stateLabel();
    label->setFrame(CGRectMake(5, 6, 70, 20));
    // A width constraint on the label makes placeSubviews leave its frame alone.
    label->addConstraint(NSLayoutConstraint::constraintWithItem(label, NSLayoutAttributeWidth, NSLayoutRelationEqual,
                                                                nullptr, NSLayoutAttributeNotAnAttribute, 1, 70));
    header->placeSubviews();
    EXPECT_EQ(label->frame(), CGRectMake(5, 6, 70, 20));
    // The unconstrained time label is placed in the lower half of the 54-point header.
    EXPECT_EQ(header->lastUpdatedTimeLabel()->frame(), CGRectMake(0, 27, 375, 27));  // no constraints: laid out
}

}  // namespace
