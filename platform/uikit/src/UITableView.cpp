/*
 * Implements a vertically scrolling table of sections and rows. Each section is measured from the
 * data source and delegate into a Section record with header and footer heights and cumulative row
 * tops, and the sections are stacked between optional table header and footer views to give the
 * content size. Layout makes cells only for rows crossing the visible band and hands rows that
 * leave back to a reuse pool. Selection is a set of index paths driven by touches and API calls.
 * Queued inserts, deletes and reloads are checked against the data source's new counts,
 * remeasured, and used to remap visible cells and selection, while LayoutPassScope catches reloads
 * made from inside callbacks so stale results are dropped.
 */
#include <platform_uikit/UITableView.h>

#include <platform_uikit/UIColor.h>
#include <platform_uikit/UIFont.h>

#include <platform_foundation/NSLog.h>
#include <platform_runtime/NSException.h>

#include "CellReusePool.h"
#include "IndexPathUpdates.h"
#include "LayoutPassScope.h"

#include <algorithm>
#include <cmath>

// The label gets a 13-point system font in gray here but is not added as a subview yet.
UITableViewHeaderFooterView::UITableViewHeaderFooterView() : textLabel_(std::make_shared<UILabel>()) {
    textLabel_->setFont(UIFont::systemFontOfSize(13));
    textLabel_->setTextColor(UIColor::grayColor());
}

// The label joins the tree once the view is owned (no shared handle exists in the constructor).
void UITableViewHeaderFooterView::didMoveToSuperview() {
    if (!textLabel_->superview()) addSubview(textLabel_);
}

// Adds the label too if it is not in the tree yet, then insets it 15 points from each side; the
// width stops at 0, so bounds 20 wide give 20 - 30 = -10, clamped to 0.
void UITableViewHeaderFooterView::layoutSubviews() {
    if (!textLabel_->superview()) addSubview(textLabel_);
    CGRect b = bounds();
    textLabel_->setFrame(CGRectMake(15, 0, std::max(0.0, b.size.width - 30), b.size.height));
}

UITableView::UITableView() : UITableView(CGRectZero) {}

// The reuse pool is owned by the table alone; grouped style picks the grouped background, any
// other style the system background.
UITableView::UITableView(CGRect frame, UITableViewStyle style)
    : UIScrollView(frame), style_(style), cells_(std::make_unique<uikit_detail::CellReusePool<UITableViewCell>>()) {
    setAlwaysBounceVertical(true);
    setBackgroundColor(style == UITableViewStyleGrouped ? UIColor::groupTableViewBackgroundColor()
                                                        : UIColor::systemBackgroundColor());
}

UITableView::~UITableView() = default;

// Style feeds the automatic header and footer heights in measureSection, so a loaded table is
// remeasured; an unloaded one picks it up at its first load.
void UITableView::setStyle(UITableViewStyle style) {
    style_ = style;
    setBackgroundColor(style == UITableViewStyleGrouped ? UIColor::groupTableViewBackgroundColor()
                                                        : UIColor::systemBackgroundColor());
    if (loaded_) reloadData();
}

// Held weakly, so the table does not keep the data source alive; clearing loaded_ makes the next
// query or layout reload through ensureData instead of reloading here.
void UITableView::setDataSource(std::weak_ptr<UITableViewDataSource> dataSource) {
    dataSource_ = std::move(dataSource);
    loaded_ = false;
    setNeedsLayout();
}

// The same object also serves as the scroll view delegate. Heights the delegate gives are read
// only when measuring, so this does not remeasure; it only asks for a new layout.
void UITableView::setDelegate(std::weak_ptr<UITableViewDelegate> delegate) {
    tableDelegate_ = delegate;
    UIScrollView::setDelegate(std::weak_ptr<UIScrollViewDelegate>(delegate));
    if (loaded_) setNeedsLayout();
}

// Every row that falls back to rowHeight_ is remeasured by the reload.
void UITableView::setRowHeight(double height) {
    rowHeight_ = height;
    if (loaded_) reloadData();
}

// The header keeps its own frame height and pushes every section down by it, so a loaded table
// restacks its section tops and content size.
void UITableView::setTableHeaderView(UIViewPtr view) {
    if (tableHeaderView_) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(view);
    if (tableHeaderView_) addSubview(tableHeaderView_);
    if (loaded_) restack();
    setNeedsLayout();
}

void UITableView::setTableFooterView(UIViewPtr view) {
    if (tableFooterView_) tableFooterView_->removeFromSuperview();
    tableFooterView_ = std::move(view);
    if (tableFooterView_) addSubview(tableFooterView_);
    if (loaded_) restack();
    setNeedsLayout();
}

// --- data ---

void UITableView::ensureData() {
    if (!loaded_) reloadData();
}

namespace {
// A height is a finite length; anything else (the automatic dimension, NaN, infinity) leaves it to
// the table. Rows of negative or unbounded height would overlap, and stack into a content size
// that is no length.
bool isLength(double h) { return h >= 0 && std::isfinite(h); }
}  // namespace

// The delegate's height wins if it is a length, then rowHeight_, then kDefaultRowHeight; a
// delegate returning -1 or NaN falls through to rowHeight_.
double UITableView::rowHeightFor(NSIndexPath indexPath) {
    double h = UITableViewAutomaticDimension;
    if (auto d = delegate()) h = d->tableViewHeightForRowAtIndexPath(*this, indexPath);
    if (isLength(h)) return h;
    // The table's own height, when it is one (it may be the automatic dimension itself).
    return isLength(rowHeight_) ? rowHeight_ : kDefaultRowHeight;
}

// Needs a data source, which both callers check first. rowTops holds rows + 1 entries starting at
// 0, each the top of a row and the last one the total row height: heights {44, 60} give {0, 44,
// 104}. With heights given, those row heights are used and the delegate is not asked per row;
// titles and header and footer heights are always asked anew.
void UITableView::measureSection(int64_t index, Section& section, const std::vector<double>* heights) {
    auto ds = dataSource();
    auto d = delegate();
    section.headerTitle = ds->tableViewTitleForHeaderInSection(*this, index);
    section.footerTitle = ds->tableViewTitleForFooterInSection(*this, index);
    auto automatic = [&](bool header, const std::optional<std::string>& title) {
        // A fixed section height is used if it is a length. Otherwise plain style gives titled
        // headers and footers kPlainHeaderFooterHeight and untitled ones 0, while grouped style
        // sizes headers by title and gives every footer kGroupedFooterHeight, titled or not.
        double fixed = header ? sectionHeaderHeight_ : sectionFooterHeight_;
        if (isLength(fixed)) return fixed;
        if (style_ == UITableViewStylePlain) return title ? kPlainHeaderFooterHeight : 0.0;
        if (header) return title ? kGroupedTitledHeaderHeight : kGroupedHeaderHeight;
        return kGroupedFooterHeight;
    };
    double h = d ? d->tableViewHeightForHeaderInSection(*this, index) : UITableViewAutomaticDimension;
    section.headerHeight = isLength(h) ? h : automatic(true, section.headerTitle);
    h = d ? d->tableViewHeightForFooterInSection(*this, index) : UITableViewAutomaticDimension;
    section.footerHeight = isLength(h) ? h : automatic(false, section.footerTitle);
    if (heights) {
        section.rowTops.assign(1, 0);
        for (double rowHeight : *heights) section.rowTops.push_back(section.rowTops.back() + rowHeight);
        return;
    }
    // A negative row count is taken as 0.
    int64_t rows = std::max<int64_t>(0, ds->tableViewNumberOfRowsInSection(*this, index));
    section.rowTops.assign(1, 0);
    section.rowTops.reserve(static_cast<std::size_t>(rows) + 1);
    for (int64_t r = 0; r < rows; ++r) section.rowTops.push_back(section.rowTops.back() + rowHeightFor({index, r}));
}

// Tops are handed out in section order below the table header. For example, a 50-point header and
// sections 100 and 80 high give tops 50 and 150 and a content height of 230 before the footer; the
// content width always follows the bounds.
void UITableView::restack() {
    double y = tableHeaderView_ ? tableHeaderView_->frame().size.height : 0;
    for (auto& s : sections_) {
        s.top = y;
        y = s.top + s.height();
    }
    if (tableFooterView_) y += tableFooterView_->frame().size.height;
    setContentSize(CGSizeMake(bounds().size.width, y));
}

// Marks the change first, so an enclosing layout pass or measuring scope sees it and throws away
// what it worked out. Every shown cell goes back to the pool with a did-end-displaying call, then
// section views, selection, the touched row and queued updates are dropped, and all sections are
// measured anew.
void UITableView::reloadData() {
    uikit_detail::LayoutPassScope::noteChanged(this);
    auto d = delegate();
    // The loop walks a map moved out of visible_, so a delegate callback that changes visible_
    // cannot disturb it; visible_ is cleared after the loop.
    for (auto& [path, cell] : std::map<NSIndexPath, UITableViewCellPtr>(std::move(visible_))) {
        recycle(cell);
        if (d) d->tableViewDidEndDisplayingCell(*this, *cell, path);
    }
    visible_.clear();
    for (auto* views : {&headerViews_, &footerViews_}) {
        for (auto& [section, view] : *views) view->removeFromSuperview();
        views->clear();
    }
    selected_.clear();
    touched_.reset();
    // Queued inserts, deletes and reloads are discarded, since everything is read anew.
    pending_ = {};
    // Set before measuring so that a query made from a data source callback does not start another
    // reload through ensureData; such a query sees no sections yet.
    loaded_ = true;
    sections_.clear();
    if (auto ds = dataSource()) {
        // Measured apart and taken at the end: a call made while measuring may reload the table,
        // and then that reload stands.
        uikit_detail::LayoutPassScope measuring(this);
        // A negative section count is taken as 0.
        int64_t count = std::max<int64_t>(0, ds->numberOfSectionsInTableView(*this));
        std::vector<Section> sections(static_cast<std::size_t>(count));
        for (int64_t i = 0; i < count; ++i) measureSection(i, sections[static_cast<std::size_t>(i)], nullptr);
        // The nested reload has already stacked its sections and asked for layout, so this one
        // leaves them in place.
        if (measuring.changed()) return;
        sections_ = std::move(sections);
    }
    // Runs with no data source too, giving a content height of just the table header and footer.
    restack();
    setNeedsLayout();
}

// Const to callers, but may load the data on first use, hence the const_cast.
int64_t UITableView::numberOfSections() const {
    const_cast<UITableView*>(this)->ensureData();
    return static_cast<int64_t>(sections_.size());
}

int64_t UITableView::numberOfRowsInSection(int64_t section) const {
    const_cast<UITableView*>(this)->ensureData();
    // A section out of range has no rows rather than raising.
    if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return 0;
    return sections_[static_cast<std::size_t>(section)].rows();
}

// Checks against sections_ as they stand and does not load data.
bool UITableView::isValid(NSIndexPath p) const {
    return p.section >= 0 && p.section < static_cast<int64_t>(sections_.size()) && p.row >= 0 &&
           p.row < sections_[static_cast<std::size_t>(p.section)].rows();
}

// Raises NSRangeException naming the operation for a row that does not exist.
void UITableView::checkRow(NSIndexPath p, const char* operation) const {
    if (!isValid(p))
        NSException::raise(NSRangeException, std::string("-[UITableView ") + operation +
                                                 "]: row " + p.description() + " does not exist");
}

// --- cells ---

void UITableView::registerCellFactory(const std::string& reuseIdentifier, CellFactory factory) {
    cells_->registerFactory(reuseIdentifier, std::move(factory), "UITableView");
}

void UITableView::registerNib(const std::shared_ptr<UINib>& nib, const std::string& reuseIdentifier) {
    registerCellFactory(reuseIdentifier, uikit_detail::CellReusePool<UITableViewCell>::nibFactory(nib, "UITableViewCell"));
}

// Unlike the overload with an index path, this does not check that the identifier is registered.
UITableViewCellPtr UITableView::dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier) {
    return cells_->dequeue(reuseIdentifier);
}

// The index path is not used; an unregistered identifier raises before the pool is asked.
UITableViewCellPtr UITableView::dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier, NSIndexPath) {
    if (!cells_->isRegistered(reuseIdentifier))
        NSException::raise(NSInternalInconsistencyException,
                           "unable to dequeue a cell with identifier " + reuseIdentifier +
                               " - must register a nib or a class for the identifier or connect a prototype cell "
                               "in a storyboard");
    return cells_->dequeue(reuseIdentifier);
}

void UITableView::recycle(const UITableViewCellPtr& cell) { cells_->recycle(cell); }

// The cheap superview test rules out most cells before visible_ is scanned.
bool UITableView::showsCell(const UITableViewCell& cell) const {
    if (cell.superview().get() != this) return false;
    return std::any_of(visible_.begin(), visible_.end(), [&](const auto& shown) { return shown.second.get() == &cell; });
}

// Looks only in visible_, which holds the cells placed by the last layout pass.
UITableViewCellPtr UITableView::cellForRowAtIndexPath(NSIndexPath indexPath) const {
    return uikit_detail::shownCell(visible_, indexPath);
}

std::vector<UITableViewCellPtr> UITableView::visibleCells() const { return uikit_detail::shownCells(visible_); }

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const { return uikit_detail::shownPaths(visible_); }

// --- geometry ---

CGRect UITableView::rectForRowAtIndexPath(NSIndexPath p) const {
    const_cast<UITableView*>(this)->ensureData();
    if (!isValid(p)) return CGRectZero;
    const Section& s = sections_[static_cast<std::size_t>(p.section)];
    auto r = static_cast<std::size_t>(p.row);
    return CGRectMake(0, s.top + s.headerHeight + s.rowTops[r], bounds().size.width, s.rowTops[r + 1] - s.rowTops[r]);
}

// Spans the same extent restack gave the section, from its top through header, rows and footer.
CGRect UITableView::rectForSection(int64_t section) const {
    const_cast<UITableView*>(this)->ensureData();
    if (section < 0 || section >= static_cast<int64_t>(sections_.size())) return CGRectZero;
    const Section& s = sections_[static_cast<std::size_t>(section)];
    return CGRectMake(0, s.top, bounds().size.width, s.height());
}

CGRect UITableView::rectForHeaderInSection(int64_t section) const {
    CGRect r = rectForSection(section);
    // An empty rect at the origin is how rectForSection reports a section out of range, and this
    // stops sections_ being indexed with it. A real zero-height section at the top also returns
    // here, with the same zero-height rect.
    if (CGRectIsEmpty(r) && r.origin == CGPointZero) return r;
    return CGRectMake(0, r.origin.y, r.size.width, sections_[static_cast<std::size_t>(section)].headerHeight);
}

CGRect UITableView::rectForFooterInSection(int64_t section) const {
    CGRect r = rectForSection(section);
    if (CGRectIsEmpty(r) && r.origin == CGPointZero) return r;
    double h = sections_[static_cast<std::size_t>(section)].footerHeight;
    // The footer sits at the bottom of the section's rect.
    return CGRectMake(0, CGRectGetMaxY(r) - h, r.size.width, h);
}

// The section is found by binary search on tops, and a point in a header, in a footer or below the
// last row gives no row. The row is upper_bound on rowTops minus one: y 50 in {0, 44, 104} lands
// at index 2, so row 1. A zero-height row loses to the next row at the same top: y 0 in {0, 0, 44}
// gives row 1.
std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) const {
    const_cast<UITableView*>(this)->ensureData();
    // Written so that a NaN coordinate (no comparison holds for it) hits no row.
    if (!(point.x >= 0 && point.x < bounds().size.width) || std::isnan(point.y)) return std::nullopt;
    // The last section starting at or above the point.
    auto it = std::upper_bound(sections_.begin(), sections_.end(), point.y,
                               [](double y, const Section& s) { return y < s.top; });
    if (it == sections_.begin()) return std::nullopt;
    const Section& s = *--it;
    double y = point.y - s.top - s.headerHeight;
    if (y < 0 || y >= s.rowTops.back()) return std::nullopt;
    auto row = std::upper_bound(s.rowTops.begin(), s.rowTops.end(), y) - s.rowTops.begin() - 1;
    return NSIndexPath{it - sections_.begin(), row};
}

// Only shown cells are found, by a linear scan of visible_.
std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell& cell) const {
    for (auto& [path, shown] : visible_)
        if (shown.get() == &cell) return path;
    return std::nullopt;
}

// Only views the last layout made for sections in the visible band are returned.
UIViewPtr UITableView::headerViewForSection(int64_t section) const {
    auto it = headerViews_.find(section);
    return it == headerViews_.end() ? nullptr : it->second;
}

UIViewPtr UITableView::footerViewForSection(int64_t section) const {
    auto it = footerViews_.find(section);
    return it == footerViews_.end() ? nullptr : it->second;
}

// An invalid row raises. None scrolls just far enough to show the row. Top puts the row's top
// under the top inset, Middle centers it between the insets, and any other position puts its
// bottom above the bottom inset. For Middle, a row at 500 that is 40 high, a height of 600 and a
// top inset of 100 give 520 - 250 - 100 = 170. The offset is then clamped to the scrollable range.
void UITableView::scrollToRowAtIndexPath(NSIndexPath indexPath, UITableViewScrollPosition position, bool animated) {
    ensureData();
    checkRow(indexPath, "scrollToRowAtIndexPath:atScrollPosition:animated:");
    CGRect row = rectForRowAtIndexPath(indexPath);
    if (position == UITableViewScrollPositionNone) return scrollRectToVisible(row, animated);
    UIEdgeInsets in = adjustedContentInset();
    double height = bounds().size.height;
    CGPoint offset = contentOffset();
    switch (position) {
        case UITableViewScrollPositionTop: offset.y = row.origin.y - in.top; break;
        case UITableViewScrollPositionMiddle:
            offset.y = CGRectGetMidY(row) - (height - in.top - in.bottom) / 2 - in.top;
            break;
        default: offset.y = CGRectGetMaxY(row) - height + in.bottom; break;
    }
    CGPoint lo = minimumContentOffset(), hi = maximumContentOffset();
    offset.y = std::clamp(offset.y, lo.y, hi.y);
    setContentOffset(offset, animated);
}

// --- layout ---

void UITableView::layoutTableHeaderAndFooter() {
    double width = bounds().size.width;
    if (tableHeaderView_) tableHeaderView_->setFrame(CGRectMake(0, 0, width, tableHeaderView_->frame().size.height));
    if (tableFooterView_) {
        double y = sections_.empty() ? (tableHeaderView_ ? tableHeaderView_->frame().size.height : 0)
                                     : sections_.back().top + sections_.back().height();
        tableFooterView_->setFrame(CGRectMake(0, y, width, tableFooterView_->frame().size.height));
    }
}

// A view from the delegate wins. Otherwise a titled section gets a default header/footer view with
// the title, and an untitled one gets none even when its height is not zero.
UIViewPtr UITableView::makeSectionView(int64_t section, bool header) {
    // Taken before the delegate is asked: it may reload the table, and the section with it.
    const Section& s = sections_[static_cast<std::size_t>(section)];
    const std::optional<std::string> title = header ? s.headerTitle : s.footerTitle;
    UIViewPtr view;
    if (auto d = delegate())
        view = header ? d->tableViewViewForHeaderInSection(*this, section) : d->tableViewViewForFooterInSection(*this, section);
    if (view) return view;
    if (!title) return nullptr;
    auto titled = std::make_shared<UITableViewHeaderFooterView>();
    titled->textLabel()->setText(*title);
    return titled;
}

// Removes views for sections outside first..last and places views for the sections inside it,
// making missing ones. With first -1 and last -2, meaning nothing is visible, every view is
// removed and none is made.
void UITableView::layoutSectionViews(int64_t first, int64_t last) {
    double width = bounds().size.width;
    for (bool header : {true, false}) {
        auto& views = header ? headerViews_ : footerViews_;
        for (auto it = views.begin(); it != views.end();) {
            if (it->first < first || it->first > last) {
                it->second->removeFromSuperview();
                it = views.erase(it);
            } else {
                ++it;
            }
        }
        // The i >= 0 test keeps the -1 sentinel from indexing sections_.
        for (int64_t i = first; i <= last && i >= 0; ++i) {
            const Section& s = sections_[static_cast<std::size_t>(i)];
            double h = header ? s.headerHeight : s.footerHeight;
            double y = header ? s.top : s.top + s.headerHeight + s.rowTops.back();
            auto found = views.find(i);
            if (h <= 0) continue;
            if (found == views.end()) {
                auto view = makeSectionView(i, header);
                // Stops before the footers too: a later pass lays them out on the new sections.
                if (uikit_detail::LayoutPassScope::changedInPass(this)) return;  // the delegate reloaded: the sections are others
                if (!view) continue;
                found = views.emplace(i, view).first;
                addSubview(view);
            }
            found->second->setFrame(CGRectMake(0, y, width, h));
            // Keeps section views above the cells, which are added as subviews after them.
            bringSubviewToFront(found->second);
        }
    }
}

// The visible band is the bounds, whose origin is the content offset.
void UITableView::layoutSubviews() {
    // A data source or delegate may take the table out of its superview, which may have held the
    // last reference to it: the pass keeps it to its end.
    auto self = weak_from_this().lock();
    UIScrollView::layoutSubviews();
    // One pass over the visible band; false when a call it made reloaded or updated the table, so
    // that what it worked out may name rows that are gone.
    auto pass = [this] {
        ensureData();
        uikit_detail::LayoutPassScope scope(this);
        auto changed = [&] { return scope.changed(); };
        layoutTableHeaderAndFooter();
        auto ds = dataSource();
        CGRect b = bounds();
        double minY = b.origin.y, maxY = b.origin.y + b.size.height;

        // The rows and sections that cross the visible band.
        std::vector<std::pair<NSIndexPath, CGRect>> wanted;
        // -1 and -2 make an empty range for layoutSectionViews when no section crosses the band.
        int64_t firstSection = -1, lastSection = -2;
        // Starts at the last section whose top is at or above the band's top, or at the first
        // section if none is.
        auto sec = std::upper_bound(sections_.begin(), sections_.end(), minY,
                                    [](double y, const Section& s) { return y < s.top; });
        if (sec != sections_.begin()) --sec;
        for (; sec != sections_.end() && sec->top < maxY; ++sec) {
            // The section ends at or above the band, so none of its rows or views show.
            if (sec->top + sec->height() <= minY) continue;
            int64_t index = sec - sections_.begin();
            if (firstSection < 0) firstSection = index;
            lastSection = index;
            double rowsTop = sec->top + sec->headerHeight;
            // Finds the row holding the band's top: 50 points into rowTops {0, 44, 104} gives row
            // 1; a band starting in the header gives -1, which is clamped to row 0.
            auto r = std::upper_bound(sec->rowTops.begin(), sec->rowTops.end(), minY - rowsTop) - sec->rowTops.begin() - 1;
            for (r = std::max<std::ptrdiff_t>(r, 0); r < sec->rows() && rowsTop + sec->rowTops[r] < maxY; ++r) {
                double top = rowsTop + sec->rowTops[r], bottom = rowsTop + sec->rowTops[r + 1];
                // Rows ending at the band's top and rows of zero height get no cell.
                if (bottom <= minY || bottom == top) continue;
                // wanted is built section by section and row by row; isWanted's binary search
                // needs that order to match NSIndexPath's <.
                wanted.push_back({{index, r}, CGRectMake(0, top, b.size.width, bottom - top)});
            }
        }

        auto d = delegate();
        auto isWanted = [&](NSIndexPath p) {
            return std::binary_search(wanted.begin(), wanted.end(), std::pair<NSIndexPath, CGRect>{p, CGRectZero},
                                      [](const auto& a, const auto& c) { return a.first < c.first; });
        };
        // The rows that left go first, all of them, before the delegate hears of any.
        std::vector<std::pair<NSIndexPath, UITableViewCellPtr>> leaving;
        for (auto it = visible_.begin(); it != visible_.end();) {
            if (isWanted(it->first)) {
                ++it;
                continue;
            }
            leaving.emplace_back(it->first, std::move(it->second));
            it = visible_.erase(it);
        }
        // Back in the pool before any cell is asked for, so the data source can dequeue them for
        // the rows coming in.
        for (auto& [path, cell] : leaving) recycle(cell);
        if (d)
            for (auto& [path, cell] : leaving) d->tableViewDidEndDisplayingCell(*this, *cell, path);
        // A did-end-displaying callback reloaded or updated the table, so wanted may name rows
        // that are gone.
        if (changed()) return false;
        for (auto& [path, frame] : wanted) {
            auto found = visible_.find(path);
            if (found != visible_.end()) {
                found->second->setFrame(frame);
                continue;
            }
            // With no data source, rows stay without cells while section views are still laid out.
            if (!ds) break;
            auto cell = ds->tableViewCellForRowAtIndexPath(*this, path);
            // A null cell raises.
            if (!cell)
                NSException::raise(NSInternalInconsistencyException,
                                   "UITableView dataSource returned a nil cell for row " + path.description());
            if (changed()) {
                recycle(cell);  // made for a row that may be gone
                return false;
            }
            // One cell shows one row: a cell the table shows already (for another row) is refused
            // and this row stays empty; recycling it with either row would hand it out while the
            // other still shows it.
            if (showsCell(*cell)) {
                NSLog("UITableView dataSource returned the cell it shows for another row again for row %@; "
                      "the row stays empty (dequeue a cell for each row)",
                      path.description());
                continue;
            }
            // A cell given back from the reuse pool without a dequeue leaves the pool: it would be
            // handed out again while shown here.
            cells_->take(cell);
            cell->setFrame(frame);
            // A recycled cell may carry another row's state, so selection is set from selected_
            // without animation.
            cell->setSelected(selected_.count(path) > 0, false);
            visible_[path] = cell;
            addSubview(cell);
            // The cell is laid out before the delegate is told it will show.
            cell->layoutIfNeeded();
            if (d) d->tableViewWillDisplayCell(*this, *cell, path);
            if (changed()) return false;
        }
        layoutSectionViews(firstSection, lastSection);
        // False if a section view callback changed the table, so the loop runs another pass.
        return !changed();
    };
    // Started over on what the table holds now a few times at most: one that changes the table at
    // every call is left as the last pass found it.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (pass()) return;
}

// --- selection ---

std::optional<NSIndexPath> UITableView::indexPathForSelectedRow() const {
    // The first path in selected_'s order, not the one selected most recently.
    if (selected_.empty()) return std::nullopt;
    return *selected_.begin();
}

std::vector<NSIndexPath> UITableView::indexPathsForSelectedRows() const {
    return std::vector<NSIndexPath>(selected_.begin(), selected_.end());
}

// Off-screen rows change only in selected_; their cells take the state when layout places them.
void UITableView::changeSelection(NSIndexPath indexPath, bool selected, bool animated) {
    if (selected)
        selected_.insert(indexPath);
    else
        selected_.erase(indexPath);
    if (auto cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(selected, animated);
}

// A null path deselects every row. Otherwise an invalid path raises, other rows are deselected
// unless multiple selection is on, and the table may scroll. No delegate calls are made here,
// unlike a tap.
void UITableView::selectRowAtIndexPath(std::optional<NSIndexPath> indexPath, bool animated,
                                       UITableViewScrollPosition position) {
    ensureData();
    if (!indexPath) {
        // Walks a copy because changeSelection erases from selected_.
        for (auto p : std::set<NSIndexPath>(selected_)) changeSelection(p, false, animated);
        return;
    }
    checkRow(*indexPath, "selectRowAtIndexPath:animated:scrollPosition:");
    if (!allowsMultipleSelection_)
        for (auto p : std::set<NSIndexPath>(selected_))
            if (p != *indexPath) changeSelection(p, false, animated);
    changeSelection(*indexPath, true, animated);
    if (position != UITableViewScrollPositionNone) scrollToRowAtIndexPath(*indexPath, position, animated);
}

void UITableView::deselectRowAtIndexPath(NSIndexPath indexPath, bool animated) {
    changeSelection(indexPath, false, animated);
}

// Uses the first touch only. A row the delegate won't highlight, or a point on no row, leaves
// touched_ empty so touchFinished does nothing.
void UITableView::touchesBegan(const UITouchSet& touches, UIEvent*) {
    touched_.reset();
    if (touches.empty() || !allowsSelection_) return;
    auto path = indexPathForRowAtPoint((*touches.begin())->locationInView(this));
    if (!path) return;
    auto d = delegate();
    if (d && !d->tableViewShouldHighlightRowAtIndexPath(*this, *path)) return;
    touched_ = path;
    if (auto cell = cellForRowAtIndexPath(*path)) cell->setHighlighted(true, false);
    if (d) d->tableViewDidHighlightRowAtIndexPath(*this, *path);
}

void UITableView::touchesEnded(const UITouchSet&, UIEvent*) { touchFinished(true); }
void UITableView::touchesCancelled(const UITouchSet&, UIEvent*) { touchFinished(false); }

// Always unhighlights the touched row; a cancelled touch stops there. The row is checked again
// since the table may have changed since the touch began. willSelect may redirect or veto the
// selection. In multiple selection a tap on a selected row deselects it; in single selection the
// other rows are deselected with a didDeselect each, and a row already selected is selected again
// with didSelect sent again.
void UITableView::touchFinished(bool select) {
    if (!touched_) return;
    NSIndexPath path = *touched_;
    touched_.reset();
    auto d = delegate();
    if (auto cell = cellForRowAtIndexPath(path)) cell->setHighlighted(false, false);
    if (d) d->tableViewDidUnhighlightRowAtIndexPath(*this, path);
    if (!select || !isValid(path)) return;
    std::optional<NSIndexPath> target = path;
    if (d) target = d->tableViewWillSelectRowAtIndexPath(*this, path);
    if (!target || !isValid(*target)) return;
    if (allowsMultipleSelection_ && selected_.count(*target)) {
        changeSelection(*target, false, false);
        if (d) d->tableViewDidDeselectRowAtIndexPath(*this, *target);
        return;
    }
    if (!allowsMultipleSelection_) {
        for (auto p : std::set<NSIndexPath>(selected_)) {
            if (p == *target) continue;
            changeSelection(p, false, false);
            if (d) d->tableViewDidDeselectRowAtIndexPath(*this, p);
        }
    }
    changeSelection(*target, true, false);
    if (d) d->tableViewDidSelectRowAtIndexPath(*this, *target);
}

// --- changes ---

void UITableView::beginUpdates() { ++updateDepth_; }

void UITableView::endUpdates() {
    // An endUpdates without a matching beginUpdates is ignored.
    if (updateDepth_ == 0) return;
    if (--updateDepth_ == 0) applyUpdates(std::exchange(pending_, {}));
}

// Outside beginUpdates/endUpdates the change applies at once. std::exchange empties pending_
// first, so changes queued during the apply start a fresh batch.
void UITableView::insertRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation) {
    pending_.inserts.insert(pending_.inserts.end(), indexPaths.begin(), indexPaths.end());
    if (updateDepth_ == 0) applyUpdates(std::exchange(pending_, {}));
}

void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation) {
    pending_.deletes.insert(pending_.deletes.end(), indexPaths.begin(), indexPaths.end());
    if (updateDepth_ == 0) applyUpdates(std::exchange(pending_, {}));
}

void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation) {
    pending_.reloads.insert(pending_.reloads.end(), indexPaths.begin(), indexPaths.end());
    if (updateDepth_ == 0) applyUpdates(std::exchange(pending_, {}));
}

// Deletes and reloads name rows of the old layout and inserts name rows of the new one. The
// section count must not change, and each section's new row count must equal the old count plus
// inserts minus deletes, or an NSInternalInconsistencyException is raised.
void UITableView::applyUpdates(Pending pending) {
    uikit_detail::LayoutPassScope::noteChanged(this);
    // A table that never loaded has nothing to update: it loads what the data source has now.
    if (!loaded_) return reloadData();
    auto ds = dataSource();
    // With no data source the queued changes are dropped without error.
    if (!ds) return;
    auto fail = [](const std::string& reason) {
        NSException::raise(NSInternalInconsistencyException, "Invalid update: " + reason);
    };
    // As sets, duplicate paths count once.
    std::set<NSIndexPath> deletes(pending.deletes.begin(), pending.deletes.end());
    std::set<NSIndexPath> inserts(pending.inserts.begin(), pending.inserts.end());
    std::set<NSIndexPath> reloads(pending.reloads.begin(), pending.reloads.end());
    int64_t sectionCount = ds->numberOfSectionsInTableView(*this);
    if (sectionCount != static_cast<int64_t>(sections_.size()))
        fail("invalid number of sections (" + std::to_string(sectionCount) + ", was " +
             std::to_string(sections_.size()) + ")");
    for (auto* set : {&deletes, &reloads})
        for (auto& p : *set)
            if (!isValid(p)) fail("row " + p.description() + " does not exist");
    std::vector<int64_t> newCounts;
    for (int64_t s = 0; s < sectionCount; ++s) {
        int64_t before = sections_[static_cast<std::size_t>(s)].rows();
        auto inSection = [s](const std::set<NSIndexPath>& set) {
            return std::count_if(set.begin(), set.end(), [s](const NSIndexPath& p) { return p.section == s; });
        };
        int64_t added = inSection(inserts), removed = inSection(deletes);
        int64_t after = ds->tableViewNumberOfRowsInSection(*this, s);
        // For example, 5 rows before with 2 inserted and 1 deleted require the data source to
        // report 6.
        if (after != before + added - removed)
            fail("invalid number of rows in section " + std::to_string(s) +
                 ". The number of rows contained in an existing section after the update (" + std::to_string(after) +
                 ") must be equal to the number of rows contained in that section before the update (" +
                 std::to_string(before) + "), plus or minus the number of rows inserted or deleted from that section (" +
                 std::to_string(added) + " inserted, " + std::to_string(removed) + " deleted).");
        newCounts.push_back(after);
    }
    for (auto& p : inserts)
        if (p.section < 0 || p.section >= sectionCount || p.row < 0 ||
            p.row >= newCounts[static_cast<std::size_t>(p.section)])
            fail("inserted row " + p.description() + " does not exist after the update");

    // Maps a row of the old layout to its row after the update, or to none when it is deleted.
    auto moved = [&](NSIndexPath p) { return uikit_detail::indexPathAfterUpdate(p, deletes, inserts); };

    std::set<NSIndexPath> reloadedNew;
    // A row both reloaded and deleted has no new row and is not remeasured.
    for (auto& p : reloads)
        if (auto to = moved(p)) reloadedNew.insert(*to);
    // Measured apart and taken at the end, as a reload measures.
    uikit_detail::LayoutPassScope measuring(this);
    // Kept rows keep their measured heights without asking the delegate again; only inserted and
    // reloaded rows are asked. Inserts come in ascending order, so each lands where lower ones
    // already sit: old [a, b, c] with row 1 deleted and rows 0 and 2 inserted becomes [a, c], then
    // [x, a, c], then [x, a, y, c].
    std::vector<Section> sections = sections_;
    for (int64_t s = 0; s < sectionCount; ++s) {
        Section& section = sections[static_cast<std::size_t>(s)];
        std::vector<double> heights;
        heights.reserve(static_cast<std::size_t>(newCounts[static_cast<std::size_t>(s)]));
        for (int64_t r = 0; r < section.rows(); ++r)
            if (!deletes.count({s, r})) heights.push_back(section.rowTops[r + 1] - section.rowTops[r]);
        for (auto& q : inserts)
            if (q.section == s) heights.insert(heights.begin() + q.row, rowHeightFor(q));
        for (auto& q : reloadedNew)
            if (q.section == s) heights[static_cast<std::size_t>(q.row)] = rowHeightFor(q);
        measureSection(s, section, &heights);
    }
    // A callback reloaded the table while measuring, and that reload stands.
    if (measuring.changed()) return;
    sections_ = std::move(sections);

    std::map<NSIndexPath, UITableViewCellPtr> visible;
    std::vector<std::pair<NSIndexPath, UITableViewCellPtr>> leaving;
    // Cells of deleted or reloaded rows go back to the pool; the rest move to their new paths, and
    // the next layout fills the rows that have no cell.
    for (auto& [path, cell] : visible_) {
        auto to = moved(path);
        if (!to || reloads.count(path)) {
            recycle(cell);
            leaving.emplace_back(path, cell);
        } else {
            visible[*to] = cell;
        }
    }
    visible_ = std::move(visible);
    // Selection follows its rows, and deleted rows drop out of it.
    std::set<NSIndexPath> selected;
    for (auto& p : selected_)
        if (auto to = moved(p)) selected.insert(*to);
    selected_ = std::move(selected);
    touched_.reset();
    restack();
    setNeedsLayout();
    // Told once the table is whole again: the delegate may reload or update it from here.
    if (auto d = delegate())
        for (auto& [path, cell] : leaving) d->tableViewDidEndDisplayingCell(*this, *cell, path);
}
