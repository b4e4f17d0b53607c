/*
 * Tests a table view by driving reloads, layout passes, scrolling, taps and row updates, then
 * comparing what the table asked its data source and delegate against expected lists, along with
 * visible rows, cell frames and content size. The TableTest fixture puts a 375x440 table in a key
 * window and wires it to a logging Source; take() drains that log between steps, so each check
 * sees only the calls of the step under test. CountingCell counts constructions and
 * prepareForReuse calls to measure cell reuse. Other tests cover cell styles, cells from a
 * registered nib, and a table view controller whose static sections are set directly or by
 * selector. Time moves only through ManualClock, so end-of-turn layout passes and animations run
 * only when a test advances it.
 */
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UITableView.h>
#include <platform_uikit/UINib.h>
#include <platform_uikit/UITableViewController.h>
#include <platform_uikit/UITouchInjection.h>
#include <platform_uikit/UIWindow.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/NSLog.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>

#include <gtest/gtest.h>

#include "KeyWindowTest.h"

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Formats an index path as "section.row", so {1, 9} gives "1.9". Every log entry and visible-row
// list uses this form, which lets expectations be written as plain strings.
std::string at(NSIndexPath p) { return std::to_string(p.section) + "." + std::to_string(p.row); }

// The counters are static, so every instance in every test adds to the same two numbers. The
// fixture's SetUp zeroes them once the table is in the window.
struct CountingCell : UITableViewCell {
    static inline int made = 0, prepared = 0;
    CountingCell(UITableViewCellStyle style, std::string id) : UITableViewCell(style, std::move(id)) { ++made; }
    // Counts first and then calls the base, so the base's reuse work (such as clearing the
    // selection, which a later test checks) still runs.
    void prepareForReuse() override {
        ++prepared;
        UITableViewCell::prepareForReuse();
    }
};

// Data source and delegate that log what the table asks.
struct Source : UITableViewDataSource, UITableViewDelegate {
    // One entry per call the table makes, in call order; take() hands the entries over and empties
    // the log.
    Log log;
    // One entry per section, holding that section's row count. The default is one section of 20
    // rows, and numberOfSectionsInTableView returns the entry count.
    std::vector<int64_t> rows{20};
    std::map<NSIndexPath, double> heights;  // rows not listed are left to the table
    // When false, height queries are not logged, so tests about cell requests are not flooded with
    // one height entry per row.
    bool logHeights = true;
    // When refuse is true, willSelect returns nothing whether or not redirect is set. Otherwise a
    // set redirect replaces the tapped row.
    std::optional<NSIndexPath> redirect;
    bool refuse = false;

    int64_t numberOfSectionsInTableView(UITableView&) override {
        log.push_back("sections");
        return static_cast<int64_t>(rows.size());
    }
    int64_t tableViewNumberOfRowsInSection(UITableView&, int64_t s) override {
        log.push_back("rows " + std::to_string(s));
        return rows[static_cast<std::size_t>(s)];
    }
    UITableViewCellPtr tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath p) override {
        log.push_back("cell " + at(p));
        // Dequeues under "cell", the identifier the fixture registers to CountingCell, so every
        // cell made here adds to CountingCell::made.
        auto cell = table.dequeueReusableCellWithIdentifier("cell", p);
        cell->textLabel()->setText("row " + at(p));
        return cell;
    }
    double tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath p) override {
        if (logHeights) log.push_back("height " + at(p));
        auto it = heights.find(p);
        // Rows without an entry get UITableViewAutomaticDimension, which the tests expect to
        // resolve to the table's row height (44 unless a test changes it).
        return it == heights.end() ? UITableViewAutomaticDimension : it->second;
    }
    void tableViewDidHighlightRowAtIndexPath(UITableView&, NSIndexPath p) override { log.push_back("highlight " + at(p)); }
    void tableViewDidUnhighlightRowAtIndexPath(UITableView&, NSIndexPath p) override {
        log.push_back("unhighlight " + at(p));
    }
    std::optional<NSIndexPath> tableViewWillSelectRowAtIndexPath(UITableView&, NSIndexPath p) override {
        log.push_back("willSelect " + at(p));
        if (refuse) return std::nullopt;
        return redirect ? *redirect : p;
    }
    void tableViewDidSelectRowAtIndexPath(UITableView&, NSIndexPath p) override { log.push_back("didSelect " + at(p)); }
    void tableViewDidDeselectRowAtIndexPath(UITableView&, NSIndexPath p) override {
        log.push_back("didDeselect " + at(p));
    }
};

// Each test gets a fresh table and Source. Tests that swap in another data source set the
// fixture's source back before they end.
class TableTest : public KeyWindowTest {
protected:
    void SetUp() override {
        KeyWindowTest::SetUp();
        // At 440 points tall the table holds exactly ten 44-point rows at offset 0. It sits 100
        // points below the window's top, which tapRow accounts for through conversion.
        table = std::make_shared<UITableView>(CGRectMake(0, 100, 375, 440));  // ten rows of 44
        // Keeps the content inset at zero, so offset 0 shows row 0 at the table's top edge and the
        // frame expectations hold exactly.
        table->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentNever);
        table->registerClass<CountingCell>("cell");
        table->setDataSource(source);
        table->setDelegate(source);
        window->addSubview(table);
        // Reset after the table joins the window, so the counts reflect only what the test body
        // does.
        CountingCell::made = CountingCell::prepared = 0;
    }
    Log take() { return std::exchange(source->log, {}); }
    std::vector<std::string> visibleRows() const {
        std::vector<std::string> out;
        for (auto& p : table->indexPathsForVisibleRows()) out.push_back(at(p));
        return out;
    }
    // Tap in the middle of a row, in window coordinates.
    void tapRow(NSIndexPath p) {
        ManualClock::advance(1);  // no multi-tap
        // Converts the row's rect from the table's content into window coordinates, because the
        // injected tap takes window points. At offset 0, row 0.2 spans y 88 to 132 in the table,
        // so the tap lands at (187.5, 210) in the window.
        CGRect r = table->convertRectToView(table->rectForRowAtIndexPath(p), nullptr);
        UITouchInjection::tap({CGRectGetMidX(r), CGRectGetMidY(r)});
    }

    std::shared_ptr<UITableView> table;
    std::shared_ptr<Source> source = std::make_shared<Source>();
};

// reloadData asks only for counts and heights. Cells are asked for later, by layout, and only for
// rows on screen.
TEST_F(TableTest, ReloadAsksCountsAndHeightsAndLayoutAsksOnlyVisibleCells) {
    source->rows = {2, 30};
    table->reloadData();
    // The row count of each section is asked just before that section's heights, so section 1's
    // count comes after section 0's two heights.
    Log expected{"sections", "rows 0", "height 0.0", "height 0.1", "rows 1"};
    for (int r = 0; r < 30; ++r) expected.push_back("height 1." + std::to_string(r));
    EXPECT_EQ(take(), expected);
    // 2 + 30 rows of 44 give 1408. The width follows the table.
    EXPECT_EQ(table->contentSize(), CGSizeMake(375, 32 * 44));

    table->layoutIfNeeded();
    Log cells{"cell 0.0", "cell 0.1"};
    for (int r = 0; r < 8; ++r) cells.push_back("cell 1." + std::to_string(r));
    EXPECT_EQ(take(), cells);
    EXPECT_EQ(table->visibleCells().size(), 10u);
    // Row 1.0 sits at 88, below section 0's two rows. These sections have no titles, so no header
    // space lies between them.
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 0})->frame(), CGRectMake(0, 88, 375, 44));
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 0})->superview().get(), table.get());
    // Row 1.9 is the eleventh row overall. It starts at 440, the table's bottom edge, so it has no
    // cell.
    EXPECT_FALSE(table->cellForRowAtIndexPath({1, 9}));

    // Layout again without a change asks nothing.
    table->setNeedsLayout();
    table->layoutIfNeeded();
    EXPECT_TRUE(take().empty());
    // Scrolling half a row shows one more row; nothing else is asked.
    table->setContentOffset(CGPointMake(0, 22));
    table->layoutIfNeeded();
    // The view now spans 22 to 462, which reaches row 1.8 (440 to 484). Row 0.0 (0 to 44) is still
    // partly on screen, so no cell leaves. Heights are not asked again because they were measured
    // at the reload.
    EXPECT_EQ(take(), (Log{"cell 1.8"}));
}

TEST_F(TableTest, TheFirstLayoutLoadsWithoutAnExplicitReload) {
    source->logHeights = false;
    ManualClock::advance(0);  // the end-of-turn pass lays the window out
    EXPECT_EQ(table->numberOfRowsInSection(0), 20);
    EXPECT_EQ(table->visibleCells().size(), 10u);
    auto log = take();
    // Only the first two entries are pinned. Heights are unlogged here, so the rest are cell
    // requests.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "sections");
    EXPECT_EQ(log[1], "rows 0");
}

TEST_F(TableTest, ScrollingReusesCellsAndPreparesThem) {
    source->rows = {1000};
    source->logHeights = false;
    table->reloadData();
    table->layoutIfNeeded();
    // The last valid offset is 1000*44 - 440 = 43560. Steps of 7 stop at 43554, so the offset
    // after the loop moves to the exact end.
    for (int y = 0; y <= 1000 * 44 - 440; y += 7) {
        table->setContentOffset(CGPointMake(0, y));
        table->layoutIfNeeded();
    }
    table->setContentOffset(CGPointMake(0, 1000 * 44 - 440));
    table->layoutIfNeeded();
    EXPECT_LE(CountingCell::made, 11 + 2);  // visible (a row cut at each edge) + 2
    // About 990 rows come on screen after the first ten, and each takes a pooled cell. The test
    // expects each reused cell to be prepared, and 900 leaves slack.
    EXPECT_GT(CountingCell::prepared, 900);
    auto last = table->cellForRowAtIndexPath({0, 999});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->textLabel()->text(), "row 0.999");
    // At 43560, row 990 starts exactly at the top edge, so rows 990 to 999 fill the view.
    EXPECT_EQ(visibleRows().front(), "0.990");
    // A reload hands every cell back and asks for the visible rows again, from the pool.
    int made = CountingCell::made;
    table->reloadData();
    table->layoutIfNeeded();
    // An unchanged count means the reload returned every cell to the pool and the next layout took
    // them all from there.
    EXPECT_EQ(CountingCell::made, made);
}

// Hands out one kept cell for some rows instead of dequeuing a cell for each.
struct KeptCellSource : Source {
    // The first cell this source dequeues, whichever row asks first. Later it is returned again
    // for each row keptFor accepts.
    UITableViewCellPtr kept;
    std::function<bool(NSIndexPath)> keptFor;
    UITableViewCellPtr tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath p) override {
        // Returns a cell the table already holds, either shown for another row or waiting in the
        // pool, without dequeuing it.
        if (kept && keptFor && keptFor(p)) return kept;
        auto cell = Source::tableViewCellForRowAtIndexPath(table, p);
        if (!kept) kept = cell;
        return cell;
    }
};

// A data source that gives the table a cell it already has (shown for another row, or waiting in
// the reuse pool) never gets it shown for two rows at once: the table held it twice, recycled it
// with the first row to leave while the other still showed it, and then handed it out for a third.
TEST_F(TableTest, ACellIsNeverShownForTwoRows) {
    // Each case sets which rows get the kept cell back, whether that cell sits in the pool first,
    // and how many refusals the table should log.
    const struct {
        const char* what;
        std::function<bool(NSIndexPath)> keptFor;
        bool reloadFirst;        // the kept cell goes to the pool before it is handed back
        std::size_t refusals;    // logged, one for each row left empty in the first layout
    } cases[] = {
        {"the first row's cell again for row 3", [](NSIndexPath p) { return p.row == 3; }, false, 1},
        {"the first row's cell for every row", [](NSIndexPath) { return true; }, false, 9},
        {"a pooled cell handed back without a dequeue", [](NSIndexPath p) { return p.row == 0; }, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto kept = std::make_shared<KeptCellSource>();
        kept->rows = {100};
        kept->logHeights = false;
        table->setDataSource(kept);
        table->setDelegate(kept);
        // Every case starts at the top with rows 0 to 9 on screen, whatever the previous case
        // scrolled to.
        table->setContentOffset(CGPointZero);
        table->reloadData();
        if (c.reloadFirst) {
            table->layoutIfNeeded();  // row 0's cell is the kept one
            table->reloadData();      // ... and now waits in the pool
        }
        // Set only after the optional priming layout, so that layout dequeues normally and keeps
        // row 0's cell.
        kept->keptFor = c.keptFor;
        std::vector<std::string> logged;
        // Collects NSLog lines so the refusals can be counted. The sink captures the local vector,
        // so it is cleared before the case ends.
        NSLogSetSinkForTesting([&](const std::string& line) { logged.push_back(line); });
        // Checks that no cell object appears twice among the visible cells and that each one is a
        // subview of this table.
        auto shownOnce = [&] {
            std::set<const UITableViewCell*> seen;
            for (auto& cell : table->visibleCells()) {
                EXPECT_TRUE(seen.insert(cell.get()).second) << "a cell shown twice";
                EXPECT_EQ(cell->superview().get(), table.get());
            }
        };
        table->layoutIfNeeded();
        shownOnce();
        // Row 3 gives one refusal. Every row gives nine (rows 1 to 9, since row 0's cell is the
        // kept one). A cell taken back from the pool gives none.
        EXPECT_EQ(logged.size(), c.refusals);
        if (!logged.empty()) EXPECT_NE(logged[0].find("row stays empty"), std::string::npos) << logged[0];
        EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), kept->kept);
        // Rows leave and come, cells go round the pool: still one row a cell.
        for (int y = 0; y <= 30 * 44; y += 22) {
            table->setContentOffset(CGPointMake(0, y));
            table->layoutIfNeeded();
            shownOnce();
        }
        NSLogSetSinkForTesting(nullptr);
    }
    // Puts the fixture's source back on the table.
    table->setDataSource(source);
    table->setDelegate(source);
}

TEST_F(TableTest, DequeueWithoutARegistrationRaises) {
    // With no index path, an unregistered identifier gives no cell. With an index path, the same
    // identifier raises.
    EXPECT_FALSE(table->dequeueReusableCellWithIdentifier("unknown"));
    try {
        (void)table->dequeueReusableCellWithIdentifier("unknown", {0, 0});
        FAIL() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInternalInconsistencyException);
        // The reason names the identifier, so the unregistered name can be seen in the message.
        EXPECT_NE(e.reason().find("unknown"), std::string::npos);
    }
    auto cell = table->dequeueReusableCellWithIdentifier("cell", {0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "cell");
    // The registered class itself is built, not a plain UITableViewCell.
    EXPECT_TRUE(std::dynamic_pointer_cast<CountingCell>(cell));
}

TEST_F(TableTest, HeightsGeometryAndContentSize) {
    source->rows = {3, 2};
    // Keys are {section, row}. Row 0.1 gets 100 and row 1.0 gets 10, and every other row falls
    // back to 44.
    source->heights = {{{0, 1}, 100}, {{1, 0}, 10}};
    source->logHeights = false;
    auto header = std::make_shared<UIView>(CGRectMake(0, 0, 10, 50));
    auto footer = std::make_shared<UIView>(CGRectMake(0, 0, 10, 30));
    table->setTableHeaderView(header);
    table->setTableFooterView(footer);
    table->reloadData();
    table->layoutIfNeeded();
    // 50 header, rows 44 + 100 + 44, then 10 + 44, 30 footer.
    EXPECT_EQ(table->contentSize().height, 50 + 188 + 54 + 30);
    // The header was made 10 wide, but the table stretches it to its own width and puts it at the
    // top.
    EXPECT_EQ(header->frame(), CGRectMake(0, 0, 375, 50));
    // The footer starts after the header and all rows: 50 + 188 + 54 = 292.
    EXPECT_EQ(footer->frame(), CGRectMake(0, 292, 375, 30));
    // 50 for the header, plus 44 for row 0.0 and 100 for row 0.1, gives 194.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 2}), CGRectMake(0, 194, 375, 44));
    // 50 + 188 for section 0, plus 10 for row 1.0, gives 248.
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 1}), CGRectMake(0, 248, 375, 44));
    // Section 2 does not exist, so the table gives an empty rect and does not raise.
    EXPECT_EQ(table->rectForRowAtIndexPath({2, 0}), CGRectZero);
    struct Case {
        double y;
        std::optional<NSIndexPath> expected;
        // Defaults to 100, inside the 375-wide rows, so most cases vary only y.
        double x = 100;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // A row owns its top edge but not its bottom: 193.9 still hits row 0.1 and 194 hits row 0.2.
    // Likewise 375 is past the right edge. Points at 10 (in the header), 300 (in the footer) and
    // -5 hit nothing.
    const Case points[] = {{10, std::nullopt}, {50, NSIndexPath{0, 0}}, {193.9, NSIndexPath{0, 1}},
                           {194, NSIndexPath{0, 2}}, {240, NSIndexPath{1, 0}}, {291, NSIndexPath{1, 1}},
                           {300, std::nullopt}, {-5, std::nullopt},
                           // Points that are no place at all hit no row (not one past the last).
                           {nan, std::nullopt}, {inf, std::nullopt}, {-inf, std::nullopt},
                           {50, std::nullopt, nan}, {50, std::nullopt, inf}, {50, std::nullopt, 375}};
    for (auto& c : points) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(table->indexPathForRowAtPoint({c.x, c.y}), c.expected);
    }
}

// Heights that are no length (the automatic dimension as the table's own, NaN, infinity) leave
// the row at the table's height, or the default one: rows never overlap or reach without end.
TEST_F(TableTest, HeightsThatAreNoLengthFallBack) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double tableRowHeight;
        std::map<NSIndexPath, double> heights;
        double sectionHeaderHeight = UITableViewAutomaticDimension;
        double rowHeight = 44;  // what each row gets
    };
    // The first three cases give no usable row height, so rows fall back to 44. The delegate cases
    // fall back to the table's 30. The last case checks that a NaN section header height adds no
    // height.
    const Case cases[] = {
        {"the automatic dimension as the table's height", UITableViewAutomaticDimension, {}},
        {"a table height that is no number", nan, {}},
        {"an infinite table height", inf, {}},
        {"a delegate height that is no number", 30, {{{0, 0}, nan}, {{0, 1}, nan}, {{0, 2}, nan}}, UITableViewAutomaticDimension, 30},
        {"an infinite delegate height", 30, {{{0, 0}, inf}, {{0, 1}, inf}, {{0, 2}, inf}}, UITableViewAutomaticDimension, 30},
        {"a section header height that is no number", 44, {}, nan},
    };
    source->rows = {3};
    source->logHeights = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->heights = c.heights;
        // Both the header and the row height are set in each case, because the table carries them
        // from one case to the next.
        table->setSectionHeaderHeight(c.sectionHeaderHeight);
        table->setRowHeight(c.tableRowHeight);
        table->reloadData();
        table->layoutIfNeeded();
        // Exactly three row heights, with nothing added for headers, whatever the bad values were.
        EXPECT_EQ(table->contentSize().height, 3 * c.rowHeight);
        EXPECT_EQ(table->rectForRowAtIndexPath({0, 2}), CGRectMake(0, 2 * c.rowHeight, 375, c.rowHeight));
        EXPECT_EQ(visibleRows(), (std::vector<std::string>{"0.0", "0.1", "0.2"}));
        // One point below the top of the third row (2 * height + 1) hits row 0.2, so the rows lie
        // end to end at the fallback height.
        EXPECT_EQ(table->indexPathForRowAtPoint({10, 2 * c.rowHeight + 1}), (NSIndexPath{0, 2}));
    }
}

// A data source or delegate that reloads the table from a call made during layout: the pass
// goes on with what the table holds now, never asks for a row that is gone, and leaves on
// screen only cells of rows that exist.
TEST_F(TableTest, ReloadingFromACallMadeDuringLayoutLeavesTheTableWhole) {
    // Names the call, made by the table during layout, in which the source reloads.
    enum class At { None, EndDisplaying, WillDisplay, Cell, Header };
    struct Reloading : Source {
        At at = At::None;
        std::vector<int64_t> rowsAfter;
        bool askedForMissing = false;
        void reloadOnce(UITableView& t, At here) {
            if (at != here) return;
            // Cleared before reloading, so the reload's own calls do not reload again, and the
            // test can see that the call was made.
            at = At::None;
            // The counts change before reloadData, so the table reads the new counts during the
            // reload.
            rows = rowsAfter;
            t.reloadData();
        }
        UITableViewCellPtr tableViewCellForRowAtIndexPath(UITableView& t, NSIndexPath p) override {
            // Compared against the counts as they are now, so after a reload, a request for a row
            // the new counts lack is caught.
            if (p.section >= static_cast<int64_t>(rows.size()) || p.row >= rows[static_cast<std::size_t>(p.section)])
                askedForMissing = true;
            reloadOnce(t, At::Cell);
            return Source::tableViewCellForRowAtIndexPath(t, p);
        }
        void tableViewWillDisplayCell(UITableView& t, UITableViewCell&, NSIndexPath) override {
            reloadOnce(t, At::WillDisplay);
        }
        void tableViewDidEndDisplayingCell(UITableView& t, UITableViewCell&, NSIndexPath) override {
            reloadOnce(t, At::EndDisplaying);
        }
        UIViewPtr tableViewViewForHeaderInSection(UITableView& t, int64_t) override {
            reloadOnce(t, At::Header);
            return nullptr;
        }
        // Titles give each section a header, so the table asks for header views during layout and
        // the Header case can fire.
        std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, int64_t s) override {
            return "Section " + std::to_string(s);
        }
    };
    struct Case {
        const char* name;
        At at;
        std::vector<int64_t> rowsAfter;
    };
    const Case cases[] = {
        {"when a row leaves the screen", At::EndDisplaying, {50, 50}},
        {"when a row comes on screen, to fewer rows", At::WillDisplay, {3}},
        {"while making a cell, to one row", At::Cell, {1}},
        {"while making a section header, to fewer sections", At::Header, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reloading = std::make_shared<Reloading>();
        reloading->rows = {50, 50};
        reloading->logHeights = false;
        table->setDataSource(reloading);
        table->setDelegate(reloading);
        // 50 rows of 44 plus a header make the first section end near 2200, so 2400 shows only the
        // second section.
        table->setContentOffset(CGPointMake(0, 2400));  // in the second section only
        table->layoutIfNeeded();
        reloading->at = c.at;
        reloading->rowsAfter = c.rowsAfter;
        table->setContentOffset(CGPointMake(0, 1900));  // across the first section's end
        table->layoutIfNeeded();
        EXPECT_EQ(reloading->at, At::None) << "the call was made";
        EXPECT_FALSE(reloading->askedForMissing);
        std::size_t shown = 0;
        // Counts cell subviews directly. A cell left as a subview after its row is gone would make
        // this count exceed visibleCells.
        for (const auto& sub : table->subviews()) shown += dynamic_cast<UITableViewCell*>(sub.get()) ? 1 : 0;
        EXPECT_EQ(shown, table->visibleCells().size()) << "no cell of a row that is gone stays on screen";
        for (const auto& p : table->indexPathsForVisibleRows()) {
            SCOPED_TRACE(at(p));
            // A visible section past the new count stops the test here, since the row check would
            // index past the counts.
            ASSERT_LT(p.section, static_cast<int64_t>(reloading->rows.size()));
            EXPECT_LT(p.row, reloading->rows[static_cast<std::size_t>(p.section)]);
        }
        // The next pass shows what the table holds.
        table->setContentOffset(CGPointZero);
        table->layoutIfNeeded();
        // Row 0.0 exists under every new set of counts, so it must head the view at offset 0.
        EXPECT_EQ(table->indexPathsForVisibleRows().front(), (NSIndexPath{0, 0}));
    }
}

// A table that only its superview holds, taken out of it by its delegate during layout, lives
// to the end of the pass (which goes on reading its rows) and goes after it.
TEST_F(TableTest, ATableTakenAwayDuringLayoutLivesToTheEndOfThePass) {
    // Removes the table from its superview in the first willDisplay call. The weak pointer shows
    // whether anything still holds the table at that moment.
    struct Removing : Source {
        std::weak_ptr<UITableView> table;
        bool aliveAfterRemoval = false, removed = false;
        void tableViewWillDisplayCell(UITableView& t, UITableViewCell&, NSIndexPath) override {
            if (removed) return;
            removed = true;
            t.removeFromSuperview();
            aliveAfterRemoval = !table.expired();
        }
    };
    auto removing = std::make_shared<Removing>();
    auto holder = std::make_shared<UIView>(CGRectMake(0, 0, 375, 812));
    window->addSubview(holder);
    {
        auto own = std::make_shared<UITableView>(CGRectMake(0, 0, 375, 440));
        own->registerClass<CountingCell>("cell");
        own->setDataSource(removing);
        own->setDelegate(removing);
        holder->addSubview(own);
        removing->table = own;
    }
    // Laying out the holder lays out the table, whose cells call willDisplay partway through the
    // pass.
    holder->layoutIfNeeded();
    EXPECT_TRUE(removing->removed);
    EXPECT_TRUE(removing->aliveAfterRemoval) << "the pass holds the table";
    EXPECT_TRUE(removing->table.expired()) << "and lets it go at its end";
}

// A delegate that reloads the table from a height it is asked while the table measures its rows
// (at a reload, or for an inserted row): that reload stands, and the table shows what it found.
TEST_F(TableTest, AReloadWhileMeasuringStands) {
    struct Reloading : Source {
        bool reloadOnce = false;
        double tableViewHeightForRowAtIndexPath(UITableView& t, NSIndexPath p) override {
            // exchange clears the flag before reloading, so the reload's own height queries do not
            // reload a second time.
            if (std::exchange(reloadOnce, false)) {
                rows = {3};
                t.reloadData();
            }
            return Source::tableViewHeightForRowAtIndexPath(t, p);
        }
    };
    struct Case {
        const char* name;
        std::function<void(UITableView&, Reloading&)> change;
    };
    const Case cases[] = {
        {"a reload", [](UITableView& t, Reloading&) { t.reloadData(); }},
        {"an insertion",
         [](UITableView& t, Reloading& s) {
             s.rows = {21};
             // Inserting row 0.20 makes the table measure only that row, and that height query is
             // the one that reloads to three rows.
             t.insertRowsAtIndexPaths({{0, 20}}, UITableViewRowAnimationNone);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reloading = std::make_shared<Reloading>();
        reloading->logHeights = false;
        table->setDataSource(reloading);
        table->setDelegate(reloading);
        // The first layout loads the default 20 rows without an explicit reload.
        table->layoutIfNeeded();
        ASSERT_EQ(table->numberOfRowsInSection(0), 20);
        // Armed after the first load, so only the measuring done by the change triggers the
        // reload.
        reloading->reloadOnce = true;
        c.change(*table, *reloading);
        table->layoutIfNeeded();
        EXPECT_EQ(table->numberOfRowsInSection(0), 3);
        EXPECT_EQ(table->contentSize().height, 3 * 44);
        EXPECT_EQ(visibleRows(), (std::vector<std::string>{"0.0", "0.1", "0.2"}));
    }
}

TEST_F(TableTest, SectionTitlesMakeHeadersByStyle) {
    struct Titled : Source {
        std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, int64_t s) override {
            if (s == 0) return "First";
            return std::nullopt;
        }
    };
    for (auto style : {UITableViewStylePlain, UITableViewStyleGrouped}) {
        SCOPED_TRACE(style);
        auto titled = std::make_shared<Titled>();
        titled->rows = {1, 1};
        auto t = std::make_shared<UITableView>(CGRectMake(0, 0, 375, 600), style);
        t->registerClass<CountingCell>("cell");
        t->setDataSource(titled);
        t->setDelegate(titled);
        t->layoutIfNeeded();
        // A titled header is the plain header height in plain style and the titled grouped height
        // in grouped style.
        double first = style == UITableViewStylePlain ? UITableView::kPlainHeaderFooterHeight
                                                      : UITableView::kGroupedTitledHeaderHeight;
        // The untitled section has no header in plain style, but in grouped style it still takes
        // the grouped header height.
        double untitled = style == UITableViewStylePlain ? 0 : UITableView::kGroupedHeaderHeight;
        double footers = style == UITableViewStylePlain ? 0 : 2 * UITableView::kGroupedFooterHeight;
        EXPECT_EQ(t->contentSize().height, first + untitled + footers + 88);
        auto view = std::dynamic_pointer_cast<UITableViewHeaderFooterView>(t->headerViewForSection(0));
        ASSERT_TRUE(view);
        EXPECT_EQ(view->textLabel()->text(), "First");
        EXPECT_EQ(view->frame().size.height, first);
        // Section 1 has no title, so it has no header view in either style, even in grouped style
        // where it takes up height.
        EXPECT_FALSE(t->headerViewForSection(1));
    }
}

TEST_F(TableTest, TapSelectsAndTheNextTapMovesTheSelection) {
    table->layoutIfNeeded();
    take();
    tapRow({0, 2});
    // A tap highlights and unhighlights before selection is asked, and didSelect follows
    // willSelect.
    EXPECT_EQ(take(), (Log{"highlight 0.2", "unhighlight 0.2", "willSelect 0.2", "didSelect 0.2"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 2}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 2})->isSelected());
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 2})->isHighlighted());

    tapRow({0, 4});
    // The old row is deselected after willSelect accepts the new row and before didSelect for it.
    EXPECT_EQ(take(), (Log{"highlight 0.4", "unhighlight 0.4", "willSelect 0.4", "didDeselect 0.2", "didSelect 0.4"}));
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 2})->isSelected());

    table->deselectRowAtIndexPath({0, 4}, true);
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 4})->isSelected());
    // Programmatic selection changes make no delegate calls.
    EXPECT_TRUE(take().empty());  // programmatic changes call no delegate

    // The delegate may redirect or refuse.
    source->redirect = NSIndexPath{0, 7};
    tapRow({0, 1});
    // The tapped row 0.1 is replaced by the redirect target.
    EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 7}));
    source->redirect.reset();
    source->refuse = true;
    tapRow({0, 3});
    // A refused tap leaves the earlier selection in place.
    EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 7}));
    take();

    // A drag cancels the highlight and selects nothing.
    source->refuse = false;
    ManualClock::advance(1);
    // Window y 300 is table y 200, inside row 0.4 (176 to 220), so the drag starts on that row
    // before moving off.
    UITouchInjection::drag({100, 300}, {100, 200}, 5);
    EXPECT_EQ(take(), (Log{"highlight 0.4", "unhighlight 0.4"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 7}));

    // A selected row keeps its look when it scrolls away and back.
    table->setContentOffset(CGPointMake(0, 440));
    table->layoutIfNeeded();
    table->setContentOffset(CGPointZero);
    table->layoutIfNeeded();
    // The selected look follows the table's selected row, not whichever pooled cell the row gets.
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 7})->isSelected());
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 6})->isSelected());
}

TEST_F(TableTest, RowChangesAskOnlyWhatChanged) {
    source->rows = {5};
    table->reloadData();
    table->layoutIfNeeded();
    table->selectRowAtIndexPath(NSIndexPath{0, 3}, false, UITableViewScrollPositionNone);
    take();

    struct Case {
        const char* name;
        std::function<void()> change;
        int64_t rowsAfter;
        Log expected;
        std::vector<std::string> visible;
        std::optional<NSIndexPath> selected;
    };
    // The cases run in order on one table, each starting from the rows and selection the previous
    // case left.
    Case cases[] = {
        {"insert at the top", [&] { table->insertRowsAtIndexPaths({{0, 0}}, UITableViewRowAnimationAutomatic); }, 6,
         {"sections", "rows 0", "height 0.0", "cell 0.0"}, {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5"}, NSIndexPath{0, 4}},
        {"delete two", [&] { table->deleteRowsAtIndexPaths({{0, 1}, {0, 4}}, UITableViewRowAnimationFade); }, 4,
         {"sections", "rows 0"}, {"0.0", "0.1", "0.2", "0.3"}, std::nullopt},
        {"reload one", [&] { table->reloadRowsAtIndexPaths({{0, 2}}, UITableViewRowAnimationNone); }, 4,
         {"sections", "rows 0", "height 0.2", "cell 0.2"}, {"0.0", "0.1", "0.2", "0.3"}, std::nullopt},
        {"batch of delete and insert", [&] {
             table->beginUpdates();
             table->deleteRowsAtIndexPaths({{0, 0}}, UITableViewRowAnimationFade);
             table->insertRowsAtIndexPaths({{0, 3}, {0, 4}}, UITableViewRowAnimationFade);
             table->endUpdates();
         }, 5, {"sections", "rows 0", "height 0.3", "height 0.4", "cell 0.3", "cell 0.4"},
         {"0.0", "0.1", "0.2", "0.3", "0.4"}, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = std::dynamic_pointer_cast<CountingCell>(table->cellForRowAtIndexPath({0, 1}));
        source->rows = {c.rowsAfter};
        c.change();
        table->layoutIfNeeded();
        EXPECT_EQ(take(), c.expected);
        EXPECT_EQ(visibleRows(), c.visible);
        EXPECT_EQ(table->indexPathForSelectedRow(), c.selected);
        // Every row uses the default 44, so the content height is 44 times the new count.
        EXPECT_EQ(table->contentSize().height, 44.0 * c.rowsAfter);
        for (auto& p : table->indexPathsForVisibleRows())
            EXPECT_EQ(table->cellForRowAtIndexPath(p)->frame().origin.y, 44.0 * p.row);
        (void)before;
    }
}

TEST_F(TableTest, AnUpdateThatDisagreesWithTheDataSourceRaises) {
    source->rows = {5};
    table->reloadData();
    table->layoutIfNeeded();
    struct Case {
        const char* name;
        int64_t rowsAfter;
        std::function<void()> change;
    };
    // In each case the new count or the paths disagree with what the table holds: an insert with
    // the count still 5, a delete of row 9, an insert at 8 into six rows, or an insert into
    // section 1 or -1.
    const Case cases[] = {
        {"count not grown", 5, [&] { table->insertRowsAtIndexPaths({{0, 0}}, UITableViewRowAnimationFade); }},
        {"deleting a row that is not there", 4, [&] { table->deleteRowsAtIndexPaths({{0, 9}}, UITableViewRowAnimationFade); }},
        {"inserting past the end", 6, [&] { table->insertRowsAtIndexPaths({{0, 8}}, UITableViewRowAnimationFade); }},
        {"inserting into a section that is not there", 5,
         [&] { table->insertRowsAtIndexPaths({{1, 0}}, UITableViewRowAnimationFade); }},
        {"inserting into a negative section", 5,
         [&] { table->insertRowsAtIndexPaths({{-1, 0}}, UITableViewRowAnimationFade); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->rows = {c.rowsAfter};
        try {
            c.change();
            FAIL() << "no exception";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSInternalInconsistencyException);
            // rfind from position 0 tests that the reason starts with "Invalid update".
            EXPECT_EQ(e.reason().rfind("Invalid update", 0), 0u) << e.reason();
        }
        // Nothing changed.
        EXPECT_EQ(table->numberOfRowsInSection(0), 5);
    }
}

TEST_F(TableTest, ScrollToRowPlacesIt) {
    source->rows = {100};
    source->logHeights = false;
    struct Case {
        UITableViewScrollPosition position;
        NSIndexPath row;
        double offset;
    };
    // The cases run in order, so each starts from the previous offset. Row 50 spans 2200 to 2244,
    // Middle centers it at 2222 in a 440 view, and row 99 at the top would need 4356, past the
    // largest offset of 3960.
    const Case cases[] = {
        {UITableViewScrollPositionTop, {0, 50}, 2200},
        {UITableViewScrollPositionBottom, {0, 50}, 2200 + 44 - 440},
        {UITableViewScrollPositionMiddle, {0, 50}, 2222 - 220},
        {UITableViewScrollPositionTop, {0, 99}, 4400 - 440},  // clamped to the end
        {UITableViewScrollPositionNone, {0, 10}, 10 * 44},     // least movement up
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.position);
        table->scrollToRowAtIndexPath(c.row, c.position, false);
        EXPECT_DOUBLE_EQ(table->contentOffset().y, c.offset);
    }
    table->scrollToRowAtIndexPath({0, 0}, UITableViewScrollPositionTop, true);
    // The animated scroll ends once the clock moves on.
    ManualClock::advance(1);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, 0);
    // Row 100 is one past the last row, so scrolling to it raises.
    EXPECT_THROW(table->scrollToRowAtIndexPath({0, 100}, UITableViewScrollPositionTop, false), NSException);
}

TEST(TableCell, StylesPlaceTheirLabels) {
    auto make = [](UITableViewCellStyle style) {
        auto cell = std::make_shared<UITableViewCell>(style, "id");
        cell->setFrame(CGRectMake(0, 0, 375, 44));
        cell->textLabel()->setText("Title");
        if (cell->detailTextLabel()) cell->detailTextLabel()->setText("Detail");
        cell->layoutIfNeeded();
        return cell;
    };
    EXPECT_FALSE(make(UITableViewCellStyleDefault)->detailTextLabel());
    auto plain = make(UITableViewCellStyleDefault);
    EXPECT_EQ(plain->textLabel()->superview(), plain->contentView());
    // The default style leaves 15 points on each side of the text label and gives it the full cell
    // height.
    EXPECT_EQ(plain->textLabel()->frame(), CGRectMake(15, 0, 375 - 30, 44));
    auto value1 = make(UITableViewCellStyleValue1);
    EXPECT_EQ(value1->textLabel()->superview(), value1->contentView());
    EXPECT_LT(CGRectGetMaxX(value1->textLabel()->frame()), value1->detailTextLabel()->frame().origin.x);
    // In Value1 the detail label ends 15 points before the right edge, right of the text label.
    EXPECT_DOUBLE_EQ(CGRectGetMaxX(value1->detailTextLabel()->frame()), 375 - 15);
    auto value2 = make(UITableViewCellStyleValue2);
    EXPECT_EQ(value2->textLabel()->textAlignment(), NSTextAlignmentRight);
    EXPECT_LT(CGRectGetMaxX(value2->textLabel()->frame()), value2->detailTextLabel()->frame().origin.x);
    auto subtitle = make(UITableViewCellStyleSubtitle);
    // In Subtitle the detail label reaches lower than the text label.
    EXPECT_LT(CGRectGetMaxY(subtitle->textLabel()->frame()), CGRectGetMaxY(subtitle->detailTextLabel()->frame()));

    // The accessory narrows the content view; selection shows unless the style is none.
    value1->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    value1->layoutIfNeeded();
    // A disclosure indicator takes its width from the content view.
    EXPECT_DOUBLE_EQ(value1->contentView()->frame().size.width, 375 - UITableViewCell::kAccessoryWidth);
    value1->setSelected(true, false);
    EXPECT_FALSE(value1->selectedBackgroundView()->isHidden());
    // Reuse clears the selection and hides the selected background.
    value1->prepareForReuse();
    EXPECT_FALSE(value1->isSelected());
    EXPECT_TRUE(value1->selectedBackgroundView()->isHidden());
    value1->setSelectionStyle(UITableViewCellSelectionStyleNone);
    value1->setHighlighted(true, false);
    // With selection style none, highlighting does not show the selected background.
    EXPECT_TRUE(value1->selectedBackgroundView()->isHidden());
}

TEST(TableController, StaticSectionsFillTheTable) {
    ManualClock::Scope clock;
    auto controller = std::make_shared<UITableViewController>(UITableViewStyleGrouped);
    auto cell = [](const std::string& title) {
        auto c = std::make_shared<UITableViewCell>();
        c->textLabel()->setText(title);
        return c;
    };
    auto rate = cell("Rate"), feedback = cell("Feedback"), version = cell("Version");
    // Section "General" has two rows, the second 60 high. The second section has no title and one
    // row. Rows without a height take the default.
    controller->setStaticSections({
        {"General", std::nullopt, UITableViewAutomaticDimension, UITableViewAutomaticDimension,
         {{rate}, {feedback, 60}}},
        {std::nullopt, std::nullopt, UITableViewAutomaticDimension, UITableViewAutomaticDimension, {{version}}},
    });
    auto table = controller->tableView();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->style(), UITableViewStyleGrouped);
    // The controller serves as the table's data source.
    EXPECT_EQ(table->dataSource().get(), static_cast<UITableViewDataSource*>(controller.get()));
    table->layoutIfNeeded();
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1}), feedback);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}).size.height, 60);
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).size.height, UITableView::kDefaultRowHeight);
    // Grouped layout: a titled header, rows of 44 and 60, and a footer for the first section, then
    // an untitled header, a 44 row and a footer for the second.
    EXPECT_EQ(table->contentSize().height, UITableView::kGroupedTitledHeaderHeight + 44 + 60 +
                                               UITableView::kGroupedFooterHeight + UITableView::kGroupedHeaderHeight +
                                               44 + UITableView::kGroupedFooterHeight);
    // A selection is cleared when the view appears again.
    table->selectRowAtIndexPath(NSIndexPath{0, 0}, false, UITableViewScrollPositionNone);
    // Appearing again clears the table's selection.
    controller->beginAppearanceTransition(true, false);
    controller->endAppearanceTransition();
    EXPECT_FALSE(table->indexPathForSelectedRow());
    // A section holding a null cell with negative heights is rejected by raising.
    EXPECT_THROW(controller->setStaticSections({{std::nullopt, std::nullopt, -1, -1, {{nullptr}}}}), NSException);
}

}  // namespace

namespace {

// A controller given a view that is no table has no table view, and appears all the same.
TEST(TableController, AViewThatIsNoTableAppears) {
    ManualClock::Scope clock;
    auto controller = std::make_shared<UITableViewController>(UITableViewStylePlain);
    // A plain view in place of a table leaves the controller with no table view.
    controller->setView(std::make_shared<UIView>(CGRectMake(0, 0, 375, 812)));
    EXPECT_FALSE(controller->tableView());
    controller->beginAppearanceTransition(true, false);
    // The appearance transition completes without a table, and the view counts as loaded.
    controller->endAppearanceTransition();
    EXPECT_TRUE(controller->isViewLoaded());
}

TEST_F(TableTest, CellsFromARegisteredNib) {
    Value document = Value(Value::Dictionary{
        {Value("objects"),
         Value(Value::Array{Value(Value::Dictionary{
             {Value("class"), Value("UITableViewCell")},
             {Value("properties"), Value(Value::Dictionary{{Value("reuseIdentifier"), Value("named in the nib")}})},
             {Value("subviews"), Value(Value::Array{Value(Value::Dictionary{
                                     {Value("class"), Value("UILabel")},
                                     {Value("properties"), Value(Value::Dictionary{{Value("text"), Value("From nib")}})}})})}})})}});
    table->registerNib(UINib::nibWithDocument(document, "RowCell.nib.json", nullptr), "nibCell");
    auto cell = table->dequeueReusableCellWithIdentifier("nibCell", {0, 0});
    ASSERT_TRUE(cell);
    // The registration's identifier replaces the one the nib's properties give.
    EXPECT_EQ(cell->reuseIdentifier(), "nibCell");
    // The nib's subview ends up in the cell's content view.
    ASSERT_EQ(cell->contentView()->subviews().size(), 1u);
    auto label = std::dynamic_pointer_cast<UILabel>(cell->contentView()->subviews()[0]);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "From nib");
    // Nothing has gone to the pool yet, so each dequeue builds a new cell from the nib.
    EXPECT_NE(table->dequeueReusableCellWithIdentifier("nibCell", {0, 0}), cell);  // a fresh one each time

    Value notACell = Value(Value::Dictionary{
        {Value("objects"), Value(Value::Array{Value(Value::Dictionary{{Value("class"), Value("UIView")}})})}});
    table->registerNib(UINib::nibWithDocument(notACell, "Wrong.nib.json", nullptr), "wrong");
    // Registering a nib whose object is not a cell succeeds. The error shows only when a cell is
    // dequeued.
    EXPECT_THROW((void)table->dequeueReusableCellWithIdentifier("wrong", {0, 0}), NSException);
}

// The cost of a scroll step follows what is on screen, not the number of rows:
// the same steps ask the same cells of a table of 100 and of 100,000 rows.
TEST_F(TableTest, ScrollStepsAskTheSameAtAnySize) {
    source->logHeights = false;
    std::vector<std::size_t> asked;
    for (int64_t rows : {100, 100000}) {
        source->rows = {rows};
        table->reloadData();
        table->setContentOffset(CGPointZero);
        table->layoutIfNeeded();
        take();
        for (int i = 1; i <= 1000; ++i) {
            // Offsets cycle from 7 up to 2793 and back to 0 in steps of 7. 2793 is below 3960, the
            // largest offset of a 100-row table, so both tables pass through identical offsets
            // with no clamping.
            table->setContentOffset(CGPointMake(0, (i % 400) * 7.0));
            table->layoutIfNeeded();
        }
        // Heights are unlogged and counts are not asked while scrolling, so this measures the cell
        // requests made by the steps alone.
        asked.push_back(take().size());
    }
    EXPECT_EQ(asked[0], asked[1]);
    EXPECT_GT(asked[0], 0u);
}

TEST(TableController, StaticSectionsBySelectorAsALoaderGivesThem) {
    ManualClock::Scope clock;
    // Built with no style, the controller lays out in plain style, as the plain header height in
    // the row rect shows.
    auto controller = std::make_shared<UITableViewController>();
    auto first = std::make_shared<UITableViewCell>(), second = std::make_shared<UITableViewCell>();
    Value sections(Value::Array{
        Value(Value::Dictionary{{Value("headerTitle"), Value("General")},
                                {Value("rowHeight"), Value(50.0)},
                                {Value("rows"), Value(Value::Array{Value(first), Value(second)})}}),
    });
    // The sections arrive as a runtime Value array of dictionaries holding a title, a row height
    // and cells wrapped as values, and the controller turns them into its static sections.
    ASSERT_TRUE(performSelector(controller.get(), "setStaticSections:", {sections}));
    ASSERT_EQ(controller->staticSections().size(), 1u);
    EXPECT_EQ(controller->staticSections()[0].headerTitle, "General");
    auto table = controller->tableView();
    table->layoutIfNeeded();
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1}), second);
    // Row 0.1 sits below the plain titled header and one 50-point row, and takes the 50-point
    // height that rowHeight gives.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}), CGRectMake(0, UITableView::kPlainHeaderFooterHeight + 50,
                                                               table->bounds().size.width, 50));
    Value bad(Value::Array{Value(Value::Dictionary{{Value("rows"), Value(Value::Array{Value(std::make_shared<UIView>())})}})});
    // A row holding a view that is not a cell raises, and the sections set before stay as they
    // were.
    EXPECT_THROW(performSelector(controller.get(), "setStaticSections:", {bad}), NSException);
    EXPECT_EQ(controller->staticSections().size(), 1u);
}

}  // namespace
