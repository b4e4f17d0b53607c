/*
 * Shows a collection view that takes section and item counts from a data source and places cells
 * where its layout object says items fall within the visible bounds. Cells are recycled through a
 * pool keyed by reuse identifier. Counts load lazily on the first query or layout pass; visible_
 * maps index paths to shown cells and selected_ holds selected paths. Batch updates check the new
 * counts against recorded inserts and deletes, then remap shown cells and selection before
 * relayout. A LayoutPassScope lets a layout pass notice that the data source reloaded or updated
 * the view mid-pass.
 */
#include <platform_uikit/UICollectionView.h>

#include <platform_uikit/UIColor.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSLog.h>
#include <platform_runtime/NSException.h>

#include "CellReusePool.h"
#include "IndexPathUpdates.h"
#include "LayoutPassScope.h"

#include <algorithm>

// --- cell ---

UICollectionViewCell::UICollectionViewCell() : UICollectionViewCell(CGRectZero) {}

// The content view is made here but attached only on first access. During construction
// weak_from_this is still expired, and insertion needs the shared ownership.
UICollectionViewCell::UICollectionViewCell(CGRect frame) : UIView(frame), contentView_(std::make_shared<UIView>(bounds())) {}

const UIViewPtr& UICollectionViewCell::contentView() const {
    if (!contentView_->superview() && !weak_from_this().expired())
        const_cast<UICollectionViewCell*>(this)->insertSubviewAtIndex(contentView_, 0);
    return contentView_;
}

void UICollectionViewCell::prepareForReuse() {
    // Clears highlight and selection; layoutSubviews sets selection again from selected_ when the
    // cell is shown.
    setHighlighted(false);
    setSelected(false);
}

void UICollectionViewCell::layoutSubviews() { contentView()->setFrame(bounds()); }

// --- view ---

UICollectionView::UICollectionView() : UICollectionView(CGRectZero, std::make_shared<UICollectionViewFlowLayout>()) {}

UICollectionView::UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout)
    : UIScrollView(frame), cells_(std::make_unique<uikit_detail::CellReusePool<UICollectionViewCell>>()) {
    setBackgroundColor(UIColor::blackColor());
    setCollectionViewLayout(std::move(layout));
}

UICollectionView::~UICollectionView() {
    // Only a layout still on this view: one taken up by another view since stays there.
    if (layout_ && layout_->collectionView() == this) layout_->attachToCollectionView(nullptr);
}

void UICollectionView::setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout) {
    // A null layout raises. The old layout is detached only if it still points at this view,
    // because another view may have taken it since.
    if (!layout)
        NSException::raise(NSInvalidArgumentException, "UICollectionView must be initialized with a non-nil layout parameter");
    if (layout_ && layout_->collectionView() == this) layout_->attachToCollectionView(nullptr);
    layout_ = std::move(layout);
    layout_->attachToCollectionView(this);
    layout_->invalidateLayout();
}

void UICollectionView::setDataSource(std::weak_ptr<UICollectionViewDataSource> dataSource) {
    dataSource_ = std::move(dataSource);
    // Marks counts stale, so the next count query or layout pass reloads from the new source.
    loaded_ = false;
    setNeedsLayout();
}

void UICollectionView::setDelegate(std::weak_ptr<UICollectionViewDelegate> delegate) {
    collectionDelegate_ = delegate;
    // The same object also becomes the scroll view's delegate.
    UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(delegate));
    layout_->invalidateLayout();
}

// --- data ---

void UICollectionView::loadCounts() {
    counts_.clear();
    auto ds = dataSource();
    // With no data source there are no sections.
    if (!ds) return;
    // Negative counts from the data source are clamped to 0.
    int64_t sections = std::max<int64_t>(0, ds->numberOfSectionsInCollectionView(*this));
    for (int64_t s = 0; s < sections; ++s)
        counts_.push_back(std::max<int64_t>(0, ds->collectionViewNumberOfItemsInSection(*this, s)));
}

void UICollectionView::ensureData() {
    if (!loaded_) reloadData();
}

void UICollectionView::reloadData() {
    // Tells any layout pass in progress that what it worked out is stale, so it can start over.
    uikit_detail::LayoutPassScope::noteChanged(this);
    loaded_ = true;
    // Shown cells go back to the pool and selection is dropped, since old index paths may mean
    // different items now.
    recycleVisible();
    selected_.clear();
    loadCounts();
    layout_->invalidateLayout();
    setNeedsLayout();
}

int64_t UICollectionView::numberOfSections() const {
    // Const queries still load counts lazily, through const_cast.
    const_cast<UICollectionView*>(this)->ensureData();
    return static_cast<int64_t>(counts_.size());
}

int64_t UICollectionView::numberOfItemsInSection(int64_t section) const {
    const_cast<UICollectionView*>(this)->ensureData();
    // An out-of-range section yields 0 items rather than raising.
    if (section < 0 || section >= static_cast<int64_t>(counts_.size())) return 0;
    return counts_[static_cast<std::size_t>(section)];
}

// --- cells ---

void UICollectionView::registerCellFactory(const std::string& reuseIdentifier, CellFactory factory) {
    cells_->registerFactory(reuseIdentifier, std::move(factory), "UICollectionView");
}

void UICollectionView::registerNib(const std::shared_ptr<UINib>& nib, const std::string& reuseIdentifier) {
    registerCellFactory(reuseIdentifier,
                        uikit_detail::CellReusePool<UICollectionViewCell>::nibFactory(nib, "UICollectionViewCell"));
}

UICollectionViewCellPtr UICollectionView::dequeueReusableCellWithReuseIdentifier(const std::string& reuseIdentifier,
                                                                                 NSIndexPath) {
    // The index path is unused. Dequeuing an unregistered identifier raises instead of returning
    // null.
    if (!cells_->isRegistered(reuseIdentifier))
        NSException::raise(NSInternalInconsistencyException,
                           "could not dequeue a view of kind: UICollectionElementKindCell with identifier " +
                               reuseIdentifier +
                               " - must register a nib or a class for the identifier or connect a prototype cell "
                               "in a storyboard");
    return cells_->dequeue(reuseIdentifier);
}

void UICollectionView::recycle(const UICollectionViewCellPtr& cell) { cells_->recycle(cell); }

bool UICollectionView::showsCell(const UICollectionViewCell& cell) const {
    // Both checks are needed: the cell must be this view's subview and also mapped to some item in
    // visible_.
    if (cell.superview().get() != this) return false;
    return std::any_of(visible_.begin(), visible_.end(), [&](const auto& shown) { return shown.second.get() == &cell; });
}

void UICollectionView::recycleVisible() {
    for (auto& [path, cell] : visible_) recycle(cell);
    visible_.clear();
}

UICollectionViewCellPtr UICollectionView::cellForItemAtIndexPath(NSIndexPath indexPath) const {
    return uikit_detail::shownCell(visible_, indexPath);
}

std::vector<UICollectionViewCellPtr> UICollectionView::visibleCells() const { return uikit_detail::shownCells(visible_); }

std::vector<NSIndexPath> UICollectionView::indexPathsForVisibleItems() const { return uikit_detail::shownPaths(visible_); }

std::optional<NSIndexPath> UICollectionView::indexPathForItemAtPoint(CGPoint point) const {
    const_cast<UICollectionView*>(this)->ensureData();
    layout_->prepareIfNeeded();
    // Queries a 1x1 rect at the point and returns the first attribute, in the layout's order,
    // whose frame contains the point.
    for (auto& a : layout_->layoutAttributesForElementsInRect(CGRectMake(point.x, point.y, 1, 1)))
        if (CGRectContainsPoint(a.frame, point)) return a.indexPath;
    return std::nullopt;
}

// --- layout ---

void UICollectionView::layoutSubviews() {
    // A data source may take the view out of its superview, which may have held the last
    // reference to it: the pass keeps it to its end.
    auto self = weak_from_this().lock();
    UIScrollView::layoutSubviews();
    // One pass over what is in view; false when the data source reloaded or updated the view
    // while making a cell, so that what the pass worked out may name items that are gone.
    auto pass = [this] {
        ensureData();
        uikit_detail::LayoutPassScope scope(this);
        layout_->prepareIfNeeded();
        setContentSize(layout_->collectionViewContentSize());
        // Only elements intersecting the current bounds are wanted; sorting by index path lets
        // binary_search check each shown cell.
        auto wanted = layout_->layoutAttributesForElementsInRect(bounds());
        std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.indexPath < b.indexPath; });
        // Shown cells whose index path is not wanted any more go back to the pool.
        for (auto it = visible_.begin(); it != visible_.end();) {
            bool keep = std::binary_search(wanted.begin(), wanted.end(), UICollectionViewLayoutAttributes{it->first, {}},
                                           [](const auto& a, const auto& b) { return a.indexPath < b.indexPath; });
            if (keep) {
                ++it;
                continue;
            }
            recycle(it->second);
            it = visible_.erase(it);
        }
        auto ds = dataSource();
        for (auto& a : wanted) {
            auto found = visible_.find(a.indexPath);
            if (found != visible_.end()) {
                // A cell already shown for this item only gets its new frame, without asking the
                // data source.
                found->second->setFrame(a.frame);
                continue;
            }
            // Without a data source no cells are made, and the loop stops at the first item that
            // has no cell.
            if (!ds) break;
            auto cell = ds->collectionViewCellForItemAtIndexPath(*this, a.indexPath);
            if (!cell)
                NSException::raise(NSInternalInconsistencyException,
                                   "the collection view's data source returned a nil cell for item " +
                                       a.indexPath.description());
            if (scope.changed()) {
                recycle(cell);  // made for an item that may be gone
                return false;
            }
            // One cell shows one item: a cell the view shows already (for another item) is refused
            // and this item stays empty; recycling it with either item would hand it out while the
            // other still shows it.
            if (showsCell(*cell)) {
                NSLog("UICollectionView dataSource returned the cell it shows for another item again for item %@; "
                      "the item stays empty (dequeue a cell for each item)",
                      a.indexPath.description());
                continue;
            }
            // A cell given back from the reuse pool without a dequeue leaves the pool: it would be
            // handed out again while shown here.
            cells_->take(cell);
            cell->setFrame(a.frame);
            // Selection comes from selected_, so an item selected while off-screen appears
            // selected once shown.
            cell->setSelected(selected_.count(a.indexPath) > 0);
            visible_[a.indexPath] = cell;
            addSubview(cell);
            // Lays the cell out at once so its content view fits the new frame.
            cell->layoutIfNeeded();
        }
        return !scope.changed();
    };
    // Started over on what the view holds now a few times at most: a data source that changes
    // the view at every cell is left as the last pass found it.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (pass()) return;
}

// --- selection ---

void UICollectionView::selectItemAtIndexPath(NSIndexPath indexPath, bool) {
    // Single selection: every selected item is deselected first, over a copy because deselecting
    // erases from selected_. The animated flag is ignored.
    for (auto p : std::set<NSIndexPath>(selected_)) deselectItemAtIndexPath(p, false);
    // Recorded even when the item is off-screen; its cell picks the state up when shown.
    selected_.insert(indexPath);
    if (auto cell = cellForItemAtIndexPath(indexPath)) cell->setSelected(true);
}

void UICollectionView::deselectItemAtIndexPath(NSIndexPath indexPath, bool) {
    // Erasing an unselected path is a no-op; only a shown cell is updated.
    selected_.erase(indexPath);
    if (auto cell = cellForItemAtIndexPath(indexPath)) cell->setSelected(false);
}

void UICollectionView::touchesEnded(const UITouchSet& touches, UIEvent*) {
    // Only the first touch in the set is used. A miss or a delegate veto ends it.
    if (touches.empty()) return;
    auto path = indexPathForItemAtPoint((*touches.begin())->locationInView(this));
    if (!path) return;
    auto d = delegate();
    if (d && !d->collectionViewShouldSelectItemAtIndexPath(*this, *path)) return;
    for (auto p : std::set<NSIndexPath>(selected_)) {
        if (p == *path) continue;
        deselectItemAtIndexPath(p, false);
        if (d) d->collectionViewDidDeselectItemAtIndexPath(*this, p);
    }
    // An item that was already selected is selected again, and didSelect fires again for it.
    selectItemAtIndexPath(*path, false);
    if (d) d->collectionViewDidSelectItemAtIndexPath(*this, *path);
}

// --- updates ---

void UICollectionView::record(UICollectionUpdateAction action, const std::vector<NSIndexPath>& indexPaths) {
    // Each single-kind call is a batch of its own, or joins an enclosing performBatchUpdates.
    performBatchUpdates([&] {
        for (auto& p : indexPaths) pending_.push_back({action, p});
    });
}

void UICollectionView::insertItemsAtIndexPaths(const std::vector<NSIndexPath>& p) { record(UICollectionUpdateActionInsert, p); }
void UICollectionView::deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& p) { record(UICollectionUpdateActionDelete, p); }
void UICollectionView::reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& p) { record(UICollectionUpdateActionReload, p); }

void UICollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    // Batches nest, and only the outermost level applies them. If the updates block throws,
    // pending items are discarded once the outermost level unwinds.
    ++batchDepth_;
    try {
        if (updates) updates();
    } catch (...) {
        if (--batchDepth_ == 0) pending_.clear();
        throw;
    }
    if (--batchDepth_ > 0) return;
    auto items = std::exchange(pending_, {});
    if (!loaded_) {
        // Nothing shown yet: what the data source has now is the state.
        reloadData();
    } else {
        // The cached counts are the state before the update; the data source already reports the
        // state after it.
        std::vector<int64_t> before = counts_;
        loadCounts();
        auto fail = [&](const std::string& reason) {
            // Restores the cached counts before raising, so the view keeps describing the old
            // state.
            counts_ = before;
            NSException::raise(NSInternalInconsistencyException, "Invalid update: " + reason);
        };
        if (counts_.size() != before.size())
            fail("invalid number of sections (" + std::to_string(counts_.size()) + ", was " +
                 std::to_string(before.size()) + ")");
        // An item named twice is one change, as the table view counts them.
        std::set<NSIndexPath> deletes, inserts, reloads;
        for (auto& item : items) {
            const int64_t section = item.indexPath.section, row = item.indexPath.row;
            if (section < 0 || section >= static_cast<int64_t>(counts_.size()))
                fail("section " + std::to_string(section) + " of item " + item.indexPath.description() +
                     " does not exist");
            const auto s = static_cast<std::size_t>(section);
            // Inserted paths are checked against the new counts, while deletes and reloads are
            // checked against the old ones.
            if (item.action == UICollectionUpdateActionInsert) {
                if (row < 0 || row >= counts_[s])
                    fail("inserted item " + item.indexPath.description() + " does not exist after the update");
                inserts.insert(item.indexPath);
            } else if (row < 0 || row >= before[s]) {
                fail("item " + item.indexPath.description() + " does not exist");
            } else {
                (item.action == UICollectionUpdateActionDelete ? deletes : reloads).insert(item.indexPath);
            }
        }
        for (std::size_t s = 0; s < counts_.size(); ++s) {
            auto inSection = [s](const std::set<NSIndexPath>& set) {
                return std::count_if(set.begin(), set.end(),
                                     [s](const NSIndexPath& p) { return p.section == static_cast<int64_t>(s); });
            };
            const int64_t inserted = inSection(inserts), deleted = inSection(deletes);
            // For example, a section with 5 items, 2 inserted and 1 deleted, must now report 6.
            // Reloads do not count.
            if (counts_[s] != before[s] + inserted - deleted)
                fail("invalid number of items in section " + std::to_string(s) + ". The number of items after the update (" +
                     std::to_string(counts_[s]) + ") must be equal to the number before the update (" +
                     std::to_string(before[s]) + "), plus or minus the number inserted or deleted (" +
                     std::to_string(inserted) + " inserted, " + std::to_string(deleted) + " deleted).");
        }
        // An item whose index path maps to nothing was deleted.
        auto moved = [&](NSIndexPath p) { return uikit_detail::indexPathAfterUpdate(p, deletes, inserts); };
        std::map<NSIndexPath, UICollectionViewCellPtr> visible;
        for (auto& [path, cell] : visible_) {
            auto to = moved(path);
            // Reloaded cells are recycled even though their path survives, so the next layout pass
            // asks the data source again.
            if (!to || reloads.count(path))
                recycle(cell);
            else
                visible[*to] = cell;
        }
        visible_ = std::move(visible);
        std::set<NSIndexPath> selected;
        for (auto& p : selected_)
            if (auto to = moved(p)) selected.insert(*to);
        selected_ = std::move(selected);

        // Tells an enclosing layout pass that the view changed, so it starts over.
        uikit_detail::LayoutPassScope::noteChanged(this);
        layout_->prepareForCollectionViewUpdates(items);
        layout_->invalidateLayout();
        // Preparing right away makes the content size reflect the new counts before the next
        // layout pass.
        layout_->prepareIfNeeded();
        layout_->finalizeCollectionViewUpdates();
        setContentSize(layout_->collectionViewContentSize());
        setNeedsLayout();
    }
    // The completion always gets true, later on the main queue, also after the full reload path.
    if (completion) dispatch_async(dispatch_get_main_queue(), [completion] { completion(true); });
}
