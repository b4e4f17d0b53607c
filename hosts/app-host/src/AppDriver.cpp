/*
 * AppDriver turns host keys into taps, drags and simulated app events, and reports what the
 * terminal should mark. Each query starts again from the key window. It walks presentations, tabs
 * and navigation stacks to the front controller, then finds that controller's first shown table,
 * or the buttons of an alert or presented sheet. Two cursors persist between calls: a table row in
 * cursor_ with cursorTable_, and a sheet button in sheetCursor_ with cursorSheet_. Each use
 * resynchronises them, so callers need no call order, and leftCursors_ restores a table's row on
 * return to it. It also assembles the status messages and the text rows of the cursor, focus and
 * bars that the host draws.
 */
#include <app_host/AppDriver.h>

#include <app_host/LoadFailures.h>


#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/SystemRecords.h>
#include <platform_net/AirplaneMode.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/MFMailComposeViewController.h>
#include <platform_uikit/UIAlertController.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIApplicationFetchInPlace.h>
#include <platform_uikit/UIButton.h>
#include <platform_uikit/UINavigationBar.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIScreenText.h>
#include <platform_uikit/UITabBarController.h>
#include <platform_uikit/UITableView.h>
#include <platform_uikit/UITouchInjection.h>
#include <platform_uikit/UITraitCollection.h>
#include <platform_uikit/UIWindow.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>

namespace {

// How long a banner stays among the status messages after noteBanner; the host's 5.05-second timer
// redraws just after this ends.
constexpr double kBannerSeconds = 5;
// One text row's height in points. Every conversion from window points to text rows divides by it;
// the examples below call it H.
constexpr double kCellHeight = kScreenTextRowPoints;

// A view counts only when it and every ancestor are unhidden with alpha above 0.01, and it sits in
// a window. A view detached from any window is never shown, whatever its flags.
bool shown(const UIView& view) {
    for (const UIView* v = &view; v; v = v->superview().get())
        if (v->isHidden() || v->alpha() <= 0.01) return false;
    return view.window() != nullptr;
}

// Puts a rect from the view's own coordinates into the window points that all row and position
// comparisons here use.
CGRect inWindow(const UIView& view, CGRect rect) { return view.convertRectToView(rect, nullptr); }

// At each level a presented controller wins, then a tab controller's selected child, then a
// navigation controller's top. The walk stops at a controller with none of these. The 64-step
// guard bounds the walk should the chain loop.
UIViewControllerPtr topOf(UIViewControllerPtr controller) {
    for (int guard = 0; controller && guard < 64; ++guard) {
        if (auto presented = controller->presentedViewController()) {
            controller = presented;
        } else if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(controller);
                   tabs && tabs->selectedViewController()) {
            controller = tabs->selectedViewController();
        } else if (auto nav = std::dynamic_pointer_cast<UINavigationController>(controller);
                   nav && nav->topViewController()) {
            controller = nav->topViewController();
        } else {
            break;
        }
    }
    return controller;
}

// The controller itself when it is a navigation controller, else the one holding it; nullptr for
// nullptr.
std::shared_ptr<UINavigationController> navigationOf(const UIViewControllerPtr& controller) {
    if (!controller) return nullptr;
    if (auto nav = std::dynamic_pointer_cast<UINavigationController>(controller)) return nav;
    return controller->navigationController();
}

// "?" covers any value outside the three cases.
const char* stateName(UIApplicationState state) {
    switch (state) {
    case UIApplicationStateActive: return "active";
    case UIApplicationStateInactive: return "inactive";
    case UIApplicationStateBackground: return "background";
    }
    return "?";
}

// The action Enter taps in an alert: its preferred one, else its last that is no cancel, else its first.
std::shared_ptr<UIAlertAction> enterAction(const UIAlertController& alert) {
    // The alert's own preferred action, when set, wins outright.
    auto action = alert.preferredAction();
    if (!action)
        for (const auto& a : alert.actions())
            if (a->style() != UIAlertActionStyleCancel) action = a;
    // Only when every action is a cancel does the first one come back. An alert with no actions
    // gives nullptr.
    if (!action && !alert.actions().empty()) action = alert.actions().front();
    return action;
}

// The text rows whose centres the span [top, bottom) of window points covers (a span lower than
// a text row: the one of its centre).
std::pair<int, int> textRowsOf(double top, double bottom) {
    // Row n's centre lies at (n+0.5)H, and it counts when top ≤ centre < bottom. For example, [0,
    // 2H) gives first = ceil(-0.5) = 0 and last = ceil(1.5) - 1 = 1. For [0.6H, 1.2H), first =
    // ceil(0.1) = 1 and last = ceil(0.7) - 1 = 0, so the fallback gives floor(0.9) = 0.
    int first = static_cast<int>(std::ceil((top - kCellHeight / 2) / kCellHeight));
    int last = static_cast<int>(std::ceil((bottom - kCellHeight / 2) / kCellHeight)) - 1;
    // No centre inside the span: the row holding the span's midpoint.
    if (last < first) first = last = static_cast<int>(std::floor((top + bottom) / 2 / kCellHeight));
    return {first, last};
}

// The topmost shown navigation bar among the controller's own views; nullptr when none.
std::shared_ptr<UIView> ownNavigationBar(UIViewController& controller) {
    // Breadth-first from the controller's loaded view, without descending into a bar. Among shown
    // bars, the one with the smallest top edge in window points wins.
    std::shared_ptr<UIView> top;
    std::deque<UIViewPtr> queue{controller.viewIfLoaded()};
    while (!queue.empty()) {
        UIViewPtr view = queue.front();
        queue.pop_front();
        if (!view || view->isHidden()) continue;
        if (std::dynamic_pointer_cast<UINavigationBar>(view)) {
            if (shown(*view) && (!top || CGRectGetMinY(inWindow(*view, view->bounds())) <
                                             CGRectGetMinY(inWindow(*top, top->bounds()))))
                top = view;
            continue;
        }
        for (const auto& sub : view->subviews()) queue.push_back(sub);
    }
    return top;
}

// 0 when the records file is missing or unreadable. A first record appended after that still reads
// as growth.
std::uintmax_t recordsSize(const char* fileName) {
    std::error_code ec;
    auto size = std::filesystem::file_size(SystemRecords::path(fileName), ec);
    return ec ? 0 : size;
}

}  // namespace

AppDriver::AppDriver() = default;

// nullptr when there is no key window.
UIViewControllerPtr AppDriver::frontController() const {
    auto window = UIApplication::sharedApplication()->keyWindow();
    if (!window) return nullptr;
    return topOf(window->rootViewController());
}

// Breadth-first, skipping hidden subtrees whole, so the shallowest shown table wins; among equal
// depths the earlier subview wins. A view not yet loaded is left unloaded.
std::shared_ptr<UITableView> AppDriver::frontTable() const {
    auto front = frontController();
    if (!front || !front->isViewLoaded()) return nullptr;
    std::deque<UIViewPtr> queue{front->viewIfLoaded()};
    while (!queue.empty()) {
        UIViewPtr view = queue.front();
        queue.pop_front();
        if (!view || view->isHidden()) continue;
        if (auto table = std::dynamic_pointer_cast<UITableView>(view); table && shown(*table)) return table;
        for (const auto& sub : view->subviews()) queue.push_back(sub);
    }
    return nullptr;
}

// Section-major, then row order. The callers search this with binary_search and lower_bound, which
// need it sorted by NSIndexPath's own ordering.
std::vector<NSIndexPath> AppDriver::rows(UITableView& table) const {
    std::vector<NSIndexPath> out;
    for (int64_t s = 0; s < table.numberOfSections(); ++s)
        for (int64_t r = 0; r < table.numberOfRowsInSection(s); ++r) out.push_back(NSIndexPath::indexPathForRow(r, s));
    return out;
}

// Drops entries whose table is gone, and the current table's old entry, so each live table keeps
// at most one saved row. Nothing is saved without both a table and a cursor.
void AppDriver::rememberCursor() {
    auto table = cursorTable_.lock();
    std::erase_if(leftCursors_, [&](const auto& entry) {
        auto other = entry.first.lock();
        return !other || other == table;
    });
    if (table && cursor_) leftCursors_.emplace_back(table, *cursor_);
}

// On a change of front table, the old table's row is saved and the new table's saved row is
// restored. The row must then still exist; if not, the topmost visible row replaces it. An empty
// table clears it.
void AppDriver::syncCursor() {
    auto table = frontTable();
    bool sameTable = table && cursorTable_.lock() == table;
    if (!sameTable) {
        rememberCursor();
        cursor_.reset();
        cursorTable_ = table;
        if (!table) return;
        for (const auto& [left, row] : leftCursors_)
            if (left.lock() == table) cursor_ = row;
    }
    // table is non-null here: either it matched cursorTable_ or the null case returned above.
    auto all = rows(*table);
    if (all.empty()) {
        cursor_.reset();
        return;
    }
    // A restored or kept row that is still in the table stays.
    if (cursor_ && std::binary_search(all.begin(), all.end(), *cursor_)) return;
    // A new table (or a row that went away): the first row on screen.
    auto visible = table->indexPathsForVisibleRows();
    // The smallest visible index path is the topmost visible row. The first row is used when none
    // is visible.
    cursor_ = visible.empty() ? all.front() : *std::min_element(visible.begin(), visible.end());
}

std::optional<NSIndexPath> AppDriver::cursor() {
    syncCursor();
    return cursor_;
}

// An alert in front always counts. Otherwise only a presented controller counts, and not the mail
// composer or any controller showing a table: a presented list keeps the row cursor.
UIViewControllerPtr AppDriver::buttonSheet() const {
    auto front = frontController();
    if (!front) return nullptr;
    if (std::dynamic_pointer_cast<UIAlertController>(front)) return front;
    if (!front->presentingViewController() || std::dynamic_pointer_cast<MFMailComposeViewController>(front) ||
        frontTable())
        return nullptr;
    return front;
}

// For an alert, the shown button of each action. For another sheet, every shown UIButton found
// breadth-first, without descending into a button. The stable sort orders them top to bottom, then
// left to right, keeping the found order for equal positions.
std::vector<std::shared_ptr<UIView>> AppDriver::sheetButtons(UIViewController& sheet) const {
    std::vector<std::shared_ptr<UIView>> buttons;
    if (auto* alert = dynamic_cast<UIAlertController*>(&sheet)) {
        for (const auto& action : alert->actions())
            if (auto button = alert->buttonForAction(action); button && shown(*button)) buttons.push_back(button);
    } else if (auto root = sheet.viewIfLoaded()) {
        std::deque<UIViewPtr> queue{root};
        while (!queue.empty()) {
            UIViewPtr view = queue.front();
            queue.pop_front();
            if (std::dynamic_pointer_cast<UIButton>(view)) {
                if (shown(*view)) buttons.push_back(view);
                continue;
            }
            for (const auto& sub : view->subviews()) queue.push_back(sub);
        }
    }
    std::stable_sort(buttons.begin(), buttons.end(), [](const auto& a, const auto& b) {
        const CGRect ra = inWindow(*a, a->bounds()), rb = inWindow(*b, b->bounds());
        return CGRectGetMinY(ra) != CGRectGetMinY(rb) ? CGRectGetMinY(ra) < CGRectGetMinY(rb)
                                                      : CGRectGetMinX(ra) < CGRectGetMinX(rb);
    });
    return buttons;
}

// A newly seen sheet starts at its first button. For an alert it starts at the button of
// enterAction instead, so an unmoved Enter taps what the alert's Enter would.
std::shared_ptr<UIView> AppDriver::sheetCursorButton() {
    auto sheet = buttonSheet();
    if (!sheet) return nullptr;
    const auto buttons = sheetButtons(*sheet);
    if (buttons.empty()) return nullptr;
    if (cursorSheet_.lock() != sheet) {
        cursorSheet_ = sheet;
        sheetCursor_ = 0;
        if (auto alert = std::dynamic_pointer_cast<UIAlertController>(sheet)) {
            const auto action = enterAction(*alert);
            const auto start = std::find(buttons.begin(), buttons.end(), action ? alert->buttonForAction(action) : nullptr);
            if (start != buttons.end()) sheetCursor_ = static_cast<std::size_t>(start - buttons.begin());
        }
    }
    // Buttons can vanish between calls; buttons is non-empty here, so size() - 1 cannot wrap.
    // Example: 3 buttons and a stored 4 give 2.
    sheetCursor_ = std::min(sheetCursor_, buttons.size() - 1);
    return buttons[sheetCursor_];
}

// sheetCursorButton runs first so that cursorSheet_ and sheetCursor_ match the sheet now in front.
// Example: 3 buttons at 1 with delta -5 clamp to 0. An edge move ignores delta's size.
bool AppDriver::moveSheetCursor(long delta, bool toEdge) {
    if (!sheetCursorButton()) return false;
    const auto count = static_cast<long>(sheetButtons(*cursorSheet_.lock()).size());
    const long at = static_cast<long>(sheetCursor_);
    sheetCursor_ = static_cast<std::size_t>(toEdge ? (delta < 0 ? 0 : count - 1) : std::clamp(at + delta, 0L, count - 1));
    return true;
}

// Only presented controllers qualify. The first button, in top-left order, titled exactly "Done"
// or "Cancel" is returned.
std::shared_ptr<UIView> AppDriver::sheetCloseButton() const {
    auto front = frontController();
    if (!front || !front->presentingViewController()) return nullptr;
    for (const auto& view : sheetButtons(*front)) {
        const auto title = std::static_pointer_cast<UIButton>(view)->titleForState(UIControlStateNormal);
        if (title == "Done" || title == "Cancel") return view;
    }
    return nullptr;
}

// With the composer in front, the single row of the caret's last showing. With an alert in front,
// the rows spanned by its visible panels. Nothing otherwise.
std::optional<std::pair<int, int>> AppDriver::focusTextRows(const std::vector<std::string>& lines) {
    if (std::dynamic_pointer_cast<MFMailComposeViewController>(frontController())) {
        // The caret ends what was typed: its last showing.
        for (int row = static_cast<int>(lines.size()) - 1; row >= 0; --row)
            if (lines[static_cast<std::size_t>(row)].find(MFMailComposeViewController::kCaret) != std::string::npos)
                return std::make_pair(row, row);
        return std::nullopt;
    }
    auto alert = std::dynamic_pointer_cast<UIAlertController>(frontController());
    auto root = alert ? alert->viewIfLoaded() : nullptr;
    if (!root || !shown(*root)) return std::nullopt;
    std::optional<std::pair<double, double>> span;  // top and bottom, window points
    for (const auto& view : root->subviews()) {
        // A subview exactly filling the alert's bounds is passed over, so the span covers only the
        // panels inside it.
        if (view->isHidden() || view->frame() == root->bounds()) continue;
        const CGRect r = inWindow(*root, view->frame());
        span = span ? std::make_pair(std::min(span->first, CGRectGetMinY(r)), std::max(span->second, CGRectGetMaxY(r)))
                    : std::make_pair(CGRectGetMinY(r), CGRectGetMaxY(r));
    }
    if (!span) return std::nullopt;
    // The rows the panels touch: a panel's box is printed on the rows of its edges.
    const auto [first, last] = UIScreenTextRowsTouched(span->first, span->second);
    if (last < first) return std::nullopt;  // no box
    return std::make_pair(static_cast<int>(first), static_cast<int>(last));
}

// With a sheet up, the rows of its cursor button. Otherwise, the cursor row clipped to the table
// area the adjusted insets leave. Example: a row at window y 100..140 with the area starting at
// 120 gives the rows of 120..140. A row clipped away whole gives nothing.
std::optional<std::pair<int, int>> AppDriver::cursorTextRows() {
    if (buttonSheet()) {
        auto button = sheetCursorButton();
        if (!button) return std::nullopt;
        const CGRect r = inWindow(*button, button->bounds());
        return textRowsOf(CGRectGetMinY(r), CGRectGetMaxY(r));
    }
    syncCursor();
    auto table = cursorTable_.lock();
    if (!table || !cursor_) return std::nullopt;
    CGRect r = inWindow(*table, table->rectForRowAtIndexPath(*cursor_));
    // What the bars leave of the table: the rows under a translucent bar are not the cursor's.
    const UIEdgeInsets in = table->adjustedContentInset();
    CGRect visible = inWindow(*table, UIEdgeInsetsInsetRect(table->bounds(), UIEdgeInsetsMake(in.top, 0, in.bottom, 0)));
    double top = std::max(CGRectGetMinY(r), CGRectGetMinY(visible));
    double bottom = std::min(CGRectGetMaxY(r), CGRectGetMaxY(visible));
    if (bottom <= top) return std::nullopt;
    return textRowsOf(top, bottom);
}

// After syncCursor the cursor is a row of the table, so lower_bound finds its index. Example: 10
// rows, at 8, delta 5 gives clamp(13, 0, 9) = 9.
void AppDriver::moveCursor(long delta, bool toEdge) {
    syncCursor();
    auto table = cursorTable_.lock();
    if (!table || !cursor_) return;
    auto all = rows(*table);
    long at = std::lower_bound(all.begin(), all.end(), *cursor_) - all.begin();
    long target = toEdge ? (delta < 0 ? 0 : static_cast<long>(all.size()) - 1)
                         : std::clamp(at + delta, 0L, static_cast<long>(all.size()) - 1);
    cursor_ = all[static_cast<std::size_t>(target)];
    // Scrolls without animation so the new row is on screen. layoutIfNeeded then makes later
    // geometry reads see the scrolled layout.
    table->scrollToRowAtIndexPath(*cursor_, UITableViewScrollPositionNone, false);
    table->layoutIfNeeded();
}

// Counts the rows past the cursor, in the given direction, whose extent from the cursor row's far
// edge fits the room. The room is the table height less its insets, capped at pageRows_ rows when
// the terminal shows fewer. Example: rows of height H, room 5H, cursor row at 0..H: row i fits
// while (i+1)H ≤ 5H, giving 4.
long AppDriver::pageLength(bool down) {
    syncCursor();
    auto table = cursorTable_.lock();
    if (!table || !cursor_) return 1;
    const auto all = rows(*table);
    const long at = std::lower_bound(all.begin(), all.end(), *cursor_) - all.begin();
    const UIEdgeInsets in = table->adjustedContentInset();
    double room = table->bounds().size.height - in.top - in.bottom;
    if (pageRows_ > 0) room = std::min(room, pageRows_ * kCellHeight);
    const CGRect from = table->rectForRowAtIndexPath(all[static_cast<std::size_t>(at)]);
    long length = 0;
    for (long i = at + (down ? 1 : -1); i >= 0 && i < static_cast<long>(all.size()); i += down ? 1 : -1) {
        const CGRect to = table->rectForRowAtIndexPath(all[static_cast<std::size_t>(i)]);
        if ((down ? CGRectGetMaxY(to) - CGRectGetMinY(from) : CGRectGetMaxY(from) - CGRectGetMinY(to)) > room) break;
        ++length;
    }
    // At least 1, so a page key always moves like an arrow key when a neighbour exists.
    return std::max(1L, length);
}

// Taps the centre of the view's bounds in window points. Nothing happens, and false returns, when
// it is not shown.
bool AppDriver::tapView(UIView& view) {
    if (!shown(view)) return false;
    CGRect r = inWindow(view, view.bounds());
    UITouchInjection::tap(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), view.window());
    return true;
}

// Scrolls first so the row lies in the table's bounds. It then taps the centre of the part of the
// row inside them, or returns false when none of it is.
bool AppDriver::tapCursorRow() {
    syncCursor();
    auto table = cursorTable_.lock();
    if (!table || !cursor_) return false;
    table->scrollToRowAtIndexPath(*cursor_, UITableViewScrollPositionNone, false);
    table->layoutIfNeeded();
    CGRect row = table->rectForRowAtIndexPath(*cursor_);
    CGRect visible = table->bounds();
    CGRect part = CGRectIntersection(row, visible);
    if (CGRectIsEmpty(part)) return false;
    CGRect r = inWindow(*table, part);
    UITouchInjection::tap(CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r)), table->window());
    return true;
}

// Tabs come from the captured screen text, ordered left to right. index is 1-based; 0 or past the
// count gives false.
bool AppDriver::tapTab(int index, bool next) {
    UIScreenText screen = UIScreenTextCapture();
    std::vector<const UIScreenElement*> tabs;
    for (const auto& e : screen.elements)
        if (e.kind == UIScreenElementKind::Tab) tabs.push_back(&e);
    if (tabs.empty()) return false;
    std::sort(tabs.begin(), tabs.end(), [](auto* a, auto* b) { return CGRectGetMinX(a->frame) < CGRectGetMinX(b->frame); });
    std::size_t target = 0;
    if (next) {
        std::size_t selected = 0;
        for (std::size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i]->selected) selected = i;
        // Wraps after the last tab. Example: 4 tabs with the 4th selected give 0. With none
        // selected, selected stays 0 and the 2nd tab is chosen.
        target = (selected + 1) % tabs.size();
    } else {
        if (index < 1 || static_cast<std::size_t>(index) > tabs.size()) return false;
        target = static_cast<std::size_t>(index - 1);
    }
    UITouchInjection::tap(tabs[target]->center());
    return true;
}

// Taps the back button of the front controller's navigation bar; false when there is none or it is
// not shown.
bool AppDriver::goBack() {
    auto nav = navigationOf(frontController());
    if (!nav) return false;
    auto back = nav->navigationBar()->backButton();
    return back && tapView(*back);
}

// Takes the tappable button, image or control inside the navigation bar, outside its back button,
// with the rightmost right edge.
bool AppDriver::tapRightBarButton() {
    auto nav = navigationOf(frontController());
    if (!nav) return false;
    auto bar = nav->navigationBar();
    UIScreenText screen = UIScreenTextCapture();
    const UIScreenElement* best = nullptr;
    for (const auto& e : screen.elements) {
        auto view = e.view.lock();
        bool pressable = e.kind == UIScreenElementKind::Button || e.kind == UIScreenElementKind::Image ||
                         e.kind == UIScreenElementKind::Control;
        if (!view || !e.tappable || !pressable || !view->isDescendantOfView(bar.get())) continue;
        if (auto back = bar->backButton(); back && view->isDescendantOfView(back.get())) continue;
        if (!best || CGRectGetMaxX(e.frame) > CGRectGetMaxX(best->frame)) best = &e;
    }
    CGRect barRect = inWindow(*bar, bar->bounds());
    // A candidate whose centre lies in the bar's left half is refused, so a lone left-side item is
    // never pressed as the right one.
    if (!best || CGRectGetMidX(best->frame) < CGRectGetMidX(barRect)) return false;
    UITouchInjection::tap(best->center());
    return true;
}

// A straight downward drag of 260 points, starting 40 points below the front table's top edge;
// false only without a table.
bool AppDriver::pullToRefresh() {
    auto table = frontTable();
    if (!table) return false;
    CGRect r = inWindow(*table, table->bounds());
    CGPoint from = CGPointMake(CGRectGetMidX(r), CGRectGetMinY(r) + 40);
    CGPoint to = CGPointMake(from.x, from.y + 260);
    UITouchInjection::drag(from, to, 26, table->window());
    return true;
}

// True when the key did something. The composer takes text keys before any action dispatch, and
// "\b" deletes backward.
bool AppDriver::perform(const HostKey& key) {
    auto app = UIApplication::sharedApplication();
    auto front = frontController();
    auto alert = std::dynamic_pointer_cast<UIAlertController>(front);
    auto mail = std::dynamic_pointer_cast<MFMailComposeViewController>(front);
    // An alert or a presented sheet takes the row keys among its buttons.
    auto sheet = buttonSheet();
    // The composer in front takes the keys that type as text: its body is being written.
    if (mail && !key.text.empty()) {
        if (key.text == "\b")
            mail->deleteBackward();
        else
            mail->insertText(key.text);
        return true;
    }
    // On a sheet, moves its button cursor, which is false when it has no buttons. Otherwise moves
    // the table cursor and reports true even with no table.
    auto move = [&](long delta, bool toEdge) {
        if (sheet) return moveSheetCursor(delta, toEdge);
        moveCursor(delta, toEdge);
        return true;
    };
    switch (key.action) {
    case HostAction::CursorUp: return move(-1, false);
    case HostAction::CursorDown: return move(1, false);
    // On a sheet a page key moves one button; on a table it moves pageLength rows.
    case HostAction::PageUp: return move(sheet ? -1 : -pageLength(false), false);
    case HostAction::PageDown: return move(sheet ? 1 : pageLength(true), false);
    case HostAction::Home: return move(-1, true);
    case HostAction::End: return move(1, true);
    case HostAction::Enter:
        if (sheet) {
            auto button = sheetCursorButton();
            return button && tapView(*button);
        }
        return tapCursorRow();
    // An alert's digits follow its actions' declared order. A sheet's digits follow the top-left
    // order of sheetButtons. Otherwise a digit picks the tab numbered from the left.
    case HostAction::Digit:
        if (alert) {
            const auto& actions = alert->actions();
            if (key.digit < 1 || static_cast<std::size_t>(key.digit) > actions.size()) return false;
            auto button = alert->buttonForAction(actions[static_cast<std::size_t>(key.digit - 1)]);
            return button && tapView(*button);
        }
        if (sheet) {
            const auto buttons = sheetButtons(*sheet);
            if (key.digit < 1 || static_cast<std::size_t>(key.digit) > buttons.size()) return false;
            return tapView(*buttons[static_cast<std::size_t>(key.digit - 1)]);
        }
        return tapTab(key.digit, false);
    // Ignored behind an alert, as Star and Refresh are.
    case HostAction::NextTab: return !alert && tapTab(0, true);
    case HostAction::Back:
        if (alert) {
            // Its Cancel; an alert of one button (an acknowledgement) has only that one to leave by.
            const auto& actions = alert->actions();
            for (const auto& a : actions)
                if (a->style() == UIAlertActionStyleCancel)
                    if (auto button = alert->buttonForAction(a)) return tapView(*button);
            auto only = actions.size() == 1 ? alert->buttonForAction(actions.front()) : nullptr;
            return only && tapView(*only);
        }
        if (goBack()) return true;
        // A presented sheet (the mail composer too) without a back button closes by its Done or
        // Cancel.
        if (auto close = sheetCloseButton()) return tapView(*close);
        return false;
    case HostAction::Star: return !alert && tapRightBarButton();
    case HostAction::Send: {
        if (!mail) return false;
        auto send = mail->sendButton();
        return send && tapView(*send);
    }
    case HostAction::Refresh: return !alert && pullToRefresh();
    case HostAction::BackgroundToggle:
        if (app->applicationState() == UIApplicationStateBackground)
            app->simulateEnterForeground();
        else
            app->simulateEnterBackground();
        return true;
    case HostAction::BackgroundFetch: {
        // The records size is taken before the fetch starts. fetchRecordsAtAsk_ is set only when a
        // fetch really began, and fetchAnswerPending waits for the file to grow past it.
        auto before = recordsSize(UIApplication::kBackgroundFetchRecordsFile);
        // Asked for by hand: the app fetches in the state it is in.
        if (UIApplicationSimulateFetchInPlace(*app)) fetchRecordsAtAsk_ = before;
        return true;
    }
    case HostAction::Airplane: NetworkAirplaneMode::setOn(!NetworkAirplaneMode::isOn()); return true;
    case HostAction::Appearance: {
        auto screen = UIScreen::mainScreen();
        bool dark = screen->traitCollection()->userInterfaceStyle() == UIUserInterfaceStyleDark;
        screen->setUserInterfaceStyle(dark ? UIUserInterfaceStyleLight : UIUserInterfaceStyleDark);
        return true;
    }
    case HostAction::MemoryWarning: app->simulateMemoryWarning(); return true;
    case HostAction::Type: return false;
    // The session reads this through quitRequested after perform returns.
    case HostAction::Quit: quit_ = true; return true;
    case HostAction::Help: help_ = !help_; return true;
    case HostAction::Suspend: return false;  // the host's, not the app's
    }
    return false;
}

// Instantiates the named class, selects the first tab and pushes the controller, unanimated, onto
// that tab's navigation stack. Empty text means success; otherwise the reason is returned.
std::string AppDriver::present(const std::string& controllerClassName) {
    auto* cls = NSClassFromString(controllerClassName);
    auto controller = cls ? std::dynamic_pointer_cast<UIViewController>(cls->createInstance()) : nullptr;
    if (!controller) return "no view controller class named " + controllerClassName;
    auto window = UIApplication::sharedApplication()->keyWindow();
    auto tabs = window ? std::dynamic_pointer_cast<UITabBarController>(window->rootViewController()) : nullptr;
    if (!tabs || tabs->viewControllers().empty()) return "the app shows no tabs to present on";
    tabs->setSelectedIndex(0);
    auto nav = std::dynamic_pointer_cast<UINavigationController>(tabs->viewControllers().front());
    if (!nav) return "the first tab has no navigation stack";
    nav->pushViewController(controller, false);
    return {};
}

void AppDriver::noteBanner(const std::string& title, const std::string& body) {
    // "title: body", or whichever part is non-empty alone. The time stamp starts its
    // kBannerSeconds window.
    banner_ = title.empty() ? body : (body.empty() ? title : title + ": " + body);
    bannerTime_ = std::chrono::steady_clock::now();
}

// True while a fetch asked for by hand has no answer yet. It clears for good once the records file
// grows beyond its size at the ask.
bool AppDriver::fetchAnswerPending() {
    if (!fetchRecordsAtAsk_) return false;
    // Each fetch ends with one record line, appended on the main queue.
    if (recordsSize(UIApplication::kBackgroundFetchRecordsFile) > *fetchRecordsAtAsk_) fetchRecordsAtAsk_.reset();
    return fetchRecordsAtAsk_.has_value();
}

// In order: app state, airplane mode, last fetch outcome, load failures, favourite save error,
// standing messages, a banner still within its time, the last opened URL and the newest outbox
// file.
std::vector<std::string> AppDriver::statusMessages() {
    auto app = UIApplication::sharedApplication();
    std::vector<std::string> line;
    line.push_back(app->isTerminated() ? "terminated" : stateName(app->applicationState()));
    line.push_back(std::string("airplane ") + (NetworkAirplaneMode::isOn() ? "on" : "off"));
    const std::string& fetch = app->lastBackgroundFetchOutcome();
    if (!fetch.empty()) line.push_back("fetch: " + fetch);
    if (failures_)
        for (const auto& failure : failures_->current()) line.push_back(failure);
    // The app's favourite store, found by name (the host's own test app has none).
    if (auto failed = performClassSelector("ECUserDefaultsUtil", "lastSaveError"); failed && !failed->isNull())
        line.push_back("favourite not saved");
    line.insert(line.end(), standing_.begin(), standing_.end());
    if (!banner_.empty() &&
        std::chrono::steady_clock::now() - bannerTime_ < std::chrono::duration<double>(kBannerSeconds))
        line.push_back("banner: " + banner_);
    auto urls = app->openedURLs();
    if (!urls.empty()) line.push_back("url: " + urls.back());
    std::error_code ec;
    std::string newest;
    std::filesystem::file_time_type newestTime{};
    // With the error_code overload, a missing outbox yields no entries instead of throwing. The
    // newest file wins by write time, and a tie goes to the greater name, so the pick is stable.
    for (const auto& entry : std::filesystem::directory_iterator(MFMailComposeViewController::outboxPath(), ec)) {
        auto t = entry.last_write_time(ec);
        if (newest.empty() || t > newestTime || (t == newestTime && entry.path().filename().string() > newest)) {
            newest = entry.path().filename().string();
            newestTime = t;
        }
    }
    if (!newest.empty()) line.push_back("outbox: " + newest);
    return line;
}

// Joins the messages with " · ", with none before the first.
std::string AppDriver::statusLine() {
    std::string line;
    for (const auto& m : statusMessages()) line += (line.empty() ? "" : " · ") + m;
    return line;
}

// The text rows of the shown top bar and the first row of the tab bar, for the screen to keep
// fixed while content scrolls.
AppDriver::BarRows AppDriver::barRows() const {
    BarRows rows;
    auto window = UIApplication::sharedApplication()->keyWindow();
    // Behind an alert the bars are dimmed and do nothing: the alert scrolls as a whole.
    if (!window || std::dynamic_pointer_cast<UIAlertController>(frontController())) return rows;
    const auto front = frontController();
    std::shared_ptr<UIView> bar;
    if (auto nav = navigationOf(front); nav && !nav->isNavigationBarHidden()) bar = nav->navigationBar();
    // A presented screen outside a navigation stack (the mail composer) may carry a bar of its own.
    if ((!bar || !shown(*bar)) && front && front->presentingViewController()) bar = ownNavigationBar(*front);
    if (bar && shown(*bar)) {
        CGRect r = inWindow(*bar, bar->bounds());
        // Floor and ceil cover every row the bar touches even partly, and barBottom is one past
        // the last. Example: a bar from 0.5H to 3.2H gives barTop 0 and barBottom 4.
        rows.barTop = static_cast<int>(std::floor(CGRectGetMinY(r) / kCellHeight));
        rows.barBottom = static_cast<int>(std::ceil(CGRectGetMaxY(r) / kCellHeight));
    }
    // A presented screen covers the tab bar: the rows there are the screen's own, and scroll.
    auto tabs = std::dynamic_pointer_cast<UITabBarController>(window->rootViewController());
    // Only without a presented controller in front does the tab bar bound the scrolling rows.
    if (tabs && !(front && front->presentingViewController())) {
        auto tabBar = tabs->tabBar();
        // From the first text row the bar covers the centre of (as the screen text blanks and
        // prints rows): a row whose upper half shows the content above the bar scrolls with it.
        if (tabBar && shown(*tabBar)) {
            const CGRect r = inWindow(*tabBar, tabBar->bounds());
            rows.tabTop = textRowsOf(CGRectGetMinY(r), CGRectGetMaxY(r)).first;
        }
    }
    return rows;
}
