#include <platform_uikit/UICollectionView.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/NSLog.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using CallLog = std::vector<std::string>;

std::string at(NSIndexPath p) { return std::to_string(p.section) + "." + std::to_string(p.row); }

struct CountingCell : UICollectionViewCell {
    static inline int made = 0;
    CountingCell() { ++made; }
};

struct Source : UICollectionViewDataSource, UICollectionViewDelegate {
    CallLog log;
    std::vector<int64_t> items{10};
    std::map<NSIndexPath, CGSize> sizes;
    int64_t numberOfSectionsInCollectionView(UICollectionView&) override {
        log.push_back("sections");
        return static_cast<int64_t>(items.size());
    }
    int64_t collectionViewNumberOfItemsInSection(UICollectionView&, int64_t s) override {
        log.push_back("items " + std::to_string(s));
        return items[static_cast<std::size_t>(s)];
    }
    UICollectionViewCellPtr collectionViewCellForItemAtIndexPath(UICollectionView& view, NSIndexPath p) override {
        log.push_back("cell " + at(p));
        return view.dequeueReusableCellWithReuseIdentifier("cell", p);
    }
    CGSize collectionViewLayoutSizeForItemAtIndexPath(UICollectionView&, UICollectionViewLayout&, NSIndexPath p) override {
        auto it = sizes.find(p);
        return it == sizes.end() ? CGSizeMake(-1, -1) : it->second;
    }
    void collectionViewDidSelectItemAtIndexPath(UICollectionView&, NSIndexPath p) override { log.push_back("didSelect " + at(p)); }
};

// Records each finalize with the sizes a footer check compares.
struct FinalizeLog {
    static inline CallLog* log = nullptr;
};

// A layout subclass whose override calls the base body.
struct OverridingLayout : UICollectionViewFlowLayout {
    void finalizeCollectionViewUpdates() override {
        if (FinalizeLog::log) FinalizeLog::log->push_back("override");
        UICollectionViewFlowLayout::finalizeCollectionViewUpdates();
    }
};

class CollectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ManualClock::install();
        layout = std::make_shared<OverridingLayout>();
        layout->setItemSize(CGSizeMake(100, 100));
        layout->setSectionInset(UIEdgeInsetsMake(10, 10, 10, 10));
        view = std::make_shared<UICollectionView>(CGRectMake(0, 0, 375, 300), layout);
        view->registerClass<CountingCell>("cell");
        view->setDataSource(source);
        view->setDelegate(source);
        CountingCell::made = 0;
        // The hook an instrumenting library exchanges in at class load.
        ObjCClass& cls = UICollectionViewLayout::classObject();
        cls.addMethod("test_finalizeCollectionViewUpdates", makeInstanceImp<void()>([](NSObject& self) {
                          invokeMethod<void()>(self, "test_finalizeCollectionViewUpdates");
                          auto& l = static_cast<UICollectionViewLayout&>(self);
                          if (!FinalizeLog::log) return;
                          CGSize now = l.collectionView()->contentSize(), next = l.collectionViewContentSize();
                          FinalizeLog::log->push_back("hook " + std::to_string(int(now.height)) + " -> " +
                                                      std::to_string(int(next.height)));
                      }));
        ASSERT_TRUE(cls.exchangeInstanceMethods("finalizeCollectionViewUpdates", "test_finalizeCollectionViewUpdates"));
        FinalizeLog::log = &finalizeLog;
    }
    void TearDown() override {
        UICollectionViewLayout::classObject().exchangeInstanceMethods("finalizeCollectionViewUpdates",
                                                                      "test_finalizeCollectionViewUpdates");
        FinalizeLog::log = nullptr;
        ManualClock::uninstall();
    }
    CallLog take() { return std::exchange(source->log, {}); }

    std::shared_ptr<OverridingLayout> layout;
    std::shared_ptr<UICollectionView> view;
    std::shared_ptr<Source> source = std::make_shared<Source>();
    CallLog finalizeLog;
};

TEST_F(CollectionTest, FlowLayoutFillsLinesInsideTheInsets) {
    view->layoutIfNeeded();
    // Three items of 100 fit in 375 - 20 with 10 between; ten items make four lines.
    EXPECT_EQ(view->contentSize(), CGSizeMake(375, 10 + 4 * 100 + 3 * 10 + 10));
    EXPECT_EQ(layout->layoutAttributesForItemAtIndexPath({0, 2})->frame, CGRectMake(230, 10, 100, 100));
    EXPECT_EQ(layout->layoutAttributesForItemAtIndexPath({0, 3})->frame, CGRectMake(10, 120, 100, 100));
    EXPECT_FALSE(layout->layoutAttributesForItemAtIndexPath({0, 10}));

    // A taller item makes its line deeper; the others are centred on it.
    source->sizes[{0, 4}] = CGSizeMake(100, 140);
    view->reloadData();
    view->layoutIfNeeded();
    EXPECT_EQ(layout->layoutAttributesForItemAtIndexPath({0, 3})->frame, CGRectMake(10, 140, 100, 100));
    EXPECT_EQ(layout->layoutAttributesForItemAtIndexPath({0, 6})->frame, CGRectMake(10, 270, 100, 100));

    // Sideways: columns of two fill a 300-point height.
    source->sizes.clear();
    layout->setSectionInset(UIEdgeInsetsZero);
    layout->setScrollDirection(UICollectionViewScrollDirectionHorizontal);
    source->items = {5};
    view->reloadData();
    view->layoutIfNeeded();
    EXPECT_EQ(view->contentSize(), CGSizeMake(3 * 100 + 2 * 10, 300));
    EXPECT_EQ(layout->layoutAttributesForItemAtIndexPath({0, 1})->frame, CGRectMake(0, 110, 100, 100));
    EXPECT_EQ(layout->layoutAttributesForItemAtIndexPath({0, 2})->frame, CGRectMake(110, 0, 100, 100));
}

TEST_F(CollectionTest, CountsAtReloadCellsForItemsInView) {
    view->reloadData();
    EXPECT_EQ(take(), (CallLog{"sections", "items 0"}));
    view->layoutIfNeeded();
    // Lines at 10 and 120 are in view, the one at 230 partly: nine cells.
    CallLog cells;
    for (int i = 0; i < 9; ++i) cells.push_back("cell 0." + std::to_string(i));
    EXPECT_EQ(take(), cells);
    EXPECT_EQ(view->visibleCells().size(), 9u);
    view->setContentOffset(CGPointMake(0, 150));  // the first line leaves, the last comes
    view->layoutIfNeeded();
    EXPECT_EQ(take(), (CallLog{"cell 0.9"}));
    EXPECT_EQ(CountingCell::made, 9);  // the first line's cells came back from the pool
    EXPECT_EQ(view->indexPathForItemAtPoint({250, 250}), (NSIndexPath{0, 8}));
    EXPECT_FALSE(view->indexPathForItemAtPoint({115, 250}));
    EXPECT_THROW((void)view->dequeueReusableCellWithReuseIdentifier("unknown", {0, 0}), NSException);
}

// Hands out one kept cell for some items instead of dequeuing a cell for each.
struct KeptCellSource : Source {
    UICollectionViewCellPtr kept;
    std::function<bool(NSIndexPath)> keptFor;
    UICollectionViewCellPtr collectionViewCellForItemAtIndexPath(UICollectionView& view, NSIndexPath p) override {
        if (kept && keptFor && keptFor(p)) return kept;
        auto cell = Source::collectionViewCellForItemAtIndexPath(view, p);
        if (!kept) kept = cell;
        return cell;
    }
};

// A data source that gives the view a cell it already has (shown for another item, or waiting in
// the reuse pool) never gets it shown for two items at once: the view held it twice, recycled it
// with the first item to leave while the other still showed it, and handed it out for a third.
TEST_F(CollectionTest, ACellIsNeverShownForTwoItems) {
    const struct {
        const char* what;
        std::function<bool(NSIndexPath)> keptFor;
        bool reloadFirst;      // the kept cell goes to the pool before it is handed back
        std::size_t refusals;  // logged, one for each item left empty in the first layout
    } cases[] = {
        {"the first item's cell again for item 3", [](NSIndexPath p) { return p.row == 3; }, false, 1},
        {"the first item's cell for every item", [](NSIndexPath) { return true; }, false, 8},
        {"a pooled cell handed back without a dequeue", [](NSIndexPath p) { return p.row == 0; }, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto kept = std::make_shared<KeptCellSource>();
        kept->items = {60};
        view->setDataSource(kept);
        view->setDelegate(kept);
        view->setContentOffset(CGPointZero);
        view->reloadData();
        if (c.reloadFirst) {
            view->layoutIfNeeded();  // item 0's cell is the kept one
            view->reloadData();      // ... and now waits in the pool
        }
        kept->keptFor = c.keptFor;
        std::vector<std::string> logged;
        NSLogSetSinkForTesting([&](const std::string& line) { logged.push_back(line); });
        auto shownOnce = [&] {
            std::set<const UICollectionViewCell*> seen;
            for (auto& cell : view->visibleCells()) {
                EXPECT_TRUE(seen.insert(cell.get()).second) << "a cell shown twice";
                EXPECT_EQ(cell->superview().get(), view.get());
            }
        };
        view->layoutIfNeeded();
        shownOnce();
        EXPECT_EQ(logged.size(), c.refusals);
        if (!logged.empty()) EXPECT_NE(logged[0].find("item stays empty"), std::string::npos) << logged[0];
        EXPECT_EQ(view->cellForItemAtIndexPath({0, 0}), kept->kept);
        // Items leave and come, cells go round the pool: still one item a cell.
        for (int y = 0; y <= 1500; y += 55) {
            view->setContentOffset(CGPointMake(0, y));
            view->layoutIfNeeded();
            shownOnce();
        }
        NSLogSetSinkForTesting(nullptr);
    }
    view->setDataSource(source);
    view->setDelegate(source);
}

TEST_F(CollectionTest, BatchUpdatesEndInFinalizeBeforeTheViewTakesTheNewSize) {
    view->layoutIfNeeded();
    take();
    bool completed = false;
    source->items = {13};
    view->performBatchUpdates(
        [&] {
            view->insertItemsAtIndexPaths({{0, 0}, {0, 1}});
            view->insertItemsAtIndexPaths({{0, 12}});
        },
        [&](bool finished) { completed = finished; });
    // One finalize per update, the hook once even under the override; the
    // view still has the old size when it runs.
    EXPECT_EQ(finalizeLog, (CallLog{"override", "hook 450 -> 560"}));
    EXPECT_EQ(view->contentSize().height, 560);
    EXPECT_EQ(take(), (CallLog{"sections", "items 0"}));
    EXPECT_FALSE(completed);
    ManualClock::advance(0);
    EXPECT_TRUE(completed);
    view->layoutIfNeeded();
    EXPECT_EQ(take(), (CallLog{"cell 0.0", "cell 0.1"}));  // the rest moved along

    // A single change outside a batch is a batch of its own.
    finalizeLog.clear();
    source->items = {12};
    view->deleteItemsAtIndexPaths({{0, 5}});
    EXPECT_EQ(finalizeLog, (CallLog{"override", "hook 560 -> 450"}));

    // Counts that disagree, and items that are not there, raise and change nothing.
    struct Case {
        const char* name;
        int64_t itemsAfter;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"count not grown", 12, [&] { view->insertItemsAtIndexPaths({{0, 0}}); }},
        {"deleting an item that is not there", 11, [&] { view->deleteItemsAtIndexPaths({{0, 40}}); }},
        {"inserting into a section that is not there", 12, [&] { view->insertItemsAtIndexPaths({{1, 0}}); }},
        {"inserting into a negative section", 12, [&] { view->insertItemsAtIndexPaths({{-1, 0}}); }},
        {"deleting from a section that is not there", 12, [&] { view->deleteItemsAtIndexPaths({{3, 0}}); }},
        {"reloading in a section that is not there", 12, [&] { view->reloadItemsAtIndexPaths({{1, 0}}); }},
        {"an item named twice counted twice", 14, [&] { view->insertItemsAtIndexPaths({{0, 0}, {0, 0}}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        finalizeLog.clear();
        source->items = {c.itemsAfter};
        try {
            c.change();
            ADD_FAILURE() << "no exception";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), NSInternalInconsistencyException);
            EXPECT_EQ(e.reason().rfind("Invalid update", 0), 0u) << e.reason();
        }
        EXPECT_TRUE(finalizeLog.empty());
        EXPECT_EQ(view->numberOfItemsInSection(0), 12);
    }

    // An item named twice is one change: the shown cells move by one.
    source->items = {13};
    view->setContentOffset(CGPointZero);
    view->layoutIfNeeded();
    auto first = view->cellForItemAtIndexPath({0, 0});
    take();
    view->insertItemsAtIndexPaths({{0, 0}, {0, 0}});
    view->layoutIfNeeded();
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 1}), first);
    EXPECT_EQ(take(), (CallLog{"sections", "items 0", "cell 0.0"}));
}

// A data source that reloads or updates the view while making a cell: the pass goes on with
// what the view holds now, never asks for an item that is gone, and leaves on screen only cells
// of items that exist.
TEST_F(CollectionTest, ChangesWhileMakingACellLeaveTheViewWhole) {
    struct Changing : Source {
        std::function<void(UICollectionView&)> change;
        bool askedForMissing = false;
        UICollectionViewCellPtr collectionViewCellForItemAtIndexPath(UICollectionView& v, NSIndexPath p) override {
            if (p.section >= static_cast<int64_t>(items.size()) || p.row >= items[static_cast<std::size_t>(p.section)])
                askedForMissing = true;
            if (auto once = std::exchange(change, nullptr)) once(v);
            return Source::collectionViewCellForItemAtIndexPath(v, p);
        }
    };
    struct Case {
        const char* name;
        std::function<void(Changing&, UICollectionView&)> change;
    };
    const Case cases[] = {
        {"a reload to two items", [](Changing& s, UICollectionView& v) { s.items = {2}; v.reloadData(); }},
        {"deleting all but one item",
         [](Changing& s, UICollectionView& v) {
             s.items = {1};
             std::vector<NSIndexPath> gone;
             for (int64_t i = 1; i < 10; ++i) gone.push_back({0, i});
             v.deleteItemsAtIndexPaths(gone);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changing = std::make_shared<Changing>();
        view->setDataSource(changing);
        view->setDelegate(changing);
        view->layoutIfNeeded();  // nine cells, before any change
        view->setContentOffset(CGPointMake(0, 150));
        changing->change = [&, raw = changing.get()](UICollectionView& v) { c.change(*raw, v); };
        view->layoutIfNeeded();
        EXPECT_FALSE(changing->change) << "the change was made";
        EXPECT_FALSE(changing->askedForMissing);
        std::size_t shown = 0;
        for (const auto& sub : view->subviews()) shown += dynamic_cast<UICollectionViewCell*>(sub.get()) ? 1 : 0;
        EXPECT_EQ(shown, view->visibleCells().size()) << "no cell of an item that is gone stays on screen";
        for (const auto& p : view->indexPathsForVisibleItems()) EXPECT_LT(p.row, changing->items[0]) << at(p);
        view->setContentOffset(CGPointZero);
    }
}

// A collection view that only its superview holds, taken out of it while a cell is made, lives
// to the end of the layout pass and goes after it.
TEST_F(CollectionTest, AViewTakenAwayDuringLayoutLivesToTheEndOfThePass) {
    struct Removing : Source {
        std::weak_ptr<UICollectionView> view;
        bool aliveAfterRemoval = false, removed = false;
        UICollectionViewCellPtr collectionViewCellForItemAtIndexPath(UICollectionView& v, NSIndexPath p) override {
            if (!removed) {
                removed = true;
                v.removeFromSuperview();
                aliveAfterRemoval = !view.expired();
            }
            return Source::collectionViewCellForItemAtIndexPath(v, p);
        }
    };
    auto removing = std::make_shared<Removing>();
    auto holder = std::make_shared<UIView>(CGRectMake(0, 0, 375, 300));
    {
        auto own = std::make_shared<UICollectionView>(CGRectMake(0, 0, 375, 300),
                                                      std::make_shared<UICollectionViewFlowLayout>());
        own->registerClass<CountingCell>("cell");
        own->setDataSource(removing);
        holder->addSubview(own);
        removing->view = own;
    }
    holder->layoutIfNeeded();
    EXPECT_TRUE(removing->removed);
    EXPECT_TRUE(removing->aliveAfterRemoval) << "the pass holds the view";
    EXPECT_TRUE(removing->view.expired()) << "and lets it go at its end";
}

// A layout taken up by another view stays with it when the view it came from goes or changes
// layout: the other view still shows its items.
TEST_F(CollectionTest, ALayoutTakenUpByAnotherViewStaysWithIt) {
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"the first view goes", [&] { view.reset(); }},
        {"the first view takes another layout",
         [&] { view->setCollectionViewLayout(std::make_shared<UICollectionViewFlowLayout>()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view = std::make_shared<UICollectionView>(CGRectMake(0, 0, 375, 300), layout);
        auto other = std::make_shared<UICollectionView>(CGRectMake(0, 0, 375, 300), layout);
        other->registerClass<CountingCell>("cell");
        other->setDataSource(source);
        c.leave();
        EXPECT_EQ(layout->collectionView(), other.get());
        other->layoutIfNeeded();
        EXPECT_EQ(other->visibleCells().size(), 9u);
    }
    view = std::make_shared<UICollectionView>(CGRectMake(0, 0, 375, 300), layout);
}

TEST_F(CollectionTest, TapSelectsAnItem) {
    UICollectionView& v = *view;
    v.layoutIfNeeded();
    take();
    // Touches come up the responder chain from the cell; deliver the end directly.
    auto touch = std::make_shared<UITouch>();
    touch->update(UITouchPhaseEnded, {250, 150}, 0);
    v.touchesEnded({touch}, nullptr);
    EXPECT_EQ(take(), (CallLog{"didSelect 0.5"}));
    EXPECT_TRUE(v.cellForItemAtIndexPath({0, 5})->isSelected());
    v.deselectItemAtIndexPath({0, 5}, true);
    EXPECT_TRUE(v.indexPathsForSelectedItems().empty());
}

}  // namespace
