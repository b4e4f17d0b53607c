/*
 * Implements the view, which owns a CALayer holding its geometry and acts as that layer's
 * delegate. Through that link, the layer's layout and drawing passes come back to
 * layoutSublayersOfLayer and drawLayerInContext. Subviews are held strongly in back-to-front
 * order, the superview weakly, and the window as a plain pointer that moveToWindow pushes down the
 * tree. Geometry setters notify observers, tell the layout engine, autoresize subviews on size
 * changes and mark the view for layout. setNeedsLayout and setNeedsDisplay defer layout and
 * display to an end-of-turn pass; tint and interface style are read up the superview chain, and
 * posted accessibility notifications are kept in a bounded record.
 */
#include <platform_uikit/UIView.h>

#include <platform_uikit/CGContext.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIGestureRecognizer.h>
#include <platform_uikit/UIGraphics.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIWindow.h>

#include "EndOfTurnPass.h"
#include "LayerPointConversion.h"
#include "SafeAreaEpoch.h"
#include "ScrollInsetsForBars.h"
#include "layout/LayoutEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <set>

namespace {
// Views whose own interface style is set. While there are none, no view's traits differ from its
// window's (or the screen's) and the walk up the superviews for an override is skipped.
std::atomic<int64_t> viewsWithStyleOverride{0};

// A deque: the record only grows between clears, and growing it moves nothing.
std::deque<UIAccessibilityPosted>& postedAccessibility() {
    static std::deque<UIAccessibilityPosted> posted;
    return posted;
}

}  // namespace

void UIAccessibilityPostNotification(UIAccessibilityNotifications notification, const Value& argument) {
    // Bounded: an app posts for as long as it runs, and an argument may be a view to keep alive.
    constexpr std::size_t kKept = 256;
    auto& posted = postedAccessibility();
    // Only the 256 most recent posts are kept, with the oldest dropped first.
    if (posted.size() >= kKept) posted.pop_front();
    posted.push_back({notification, argument});
}

// Returns a copy, oldest first, that later posts do not change.
std::vector<UIAccessibilityPosted> UIAccessibilityPostedNotifications() {
    return {postedAccessibility().begin(), postedAccessibility().end()};
}
void UIAccessibilityClearPostedNotifications() { postedAccessibility().clear(); }

UIView::UIView() : UIView(CGRectZero) {}

UIView::UIView(CGRect frame) : layer_(std::make_shared<CALayer>()) {
    layer_->setFrame(frame);
    // The layer draws at the main screen's scale.
    layer_->setContentsScale(UIScreen::mainScreen()->scale());
    // The layer refers back by plain pointer, which the destructor clears.
    layer_->setDelegate(this);
}

UIView::~UIView() {
    // A view with an override lowers the count as it goes, so traitCollection can take its
    // shortcut again once none remain.
    if (overrideStyle_ != UIUserInterfaceStyleUnspecified) viewsWithStyleOverride.fetch_sub(1, std::memory_order_relaxed);
    layer_->setDelegate(nullptr);
    uikit_detail::safeAreaGeometryChanged();
    // Subviews that outlive this view lose it quietly: no callbacks run from a destructor.
    std::function<void(UIView&)> forget = [&](UIView& v) {
        // A window among the subviews keeps its own pointer, and so does its subtree.
        if (v.window_ == static_cast<const void*>(&v)) return;
        v.window_ = nullptr;
        for (auto& sub : v.subviews_) forget(*sub);
    };
    for (auto& sub : subviews_) {
        sub->superview_.reset();
        // Window pointers are cleared only when this view had a window.
        if (window_) forget(*sub);
    }
}

// --- geometry ---

void UIView::setFrame(CGRect frame) {
    // The layout engine hears of every frame change, but subviews are resized and layout requested
    // only when the size changes; a pure move does neither.
    CGSize oldSize = bounds().size;
    announce("frame", [&] { layer_->setFrame(frame); });
    if (layout_) uikit_layout::LayoutEngine::frameDidChange(*layout_);
    if (bounds().size != oldSize) {
        resizeSubviewsFromSize(oldSize);
        setNeedsLayout();
    }
}

void UIView::setBounds(CGRect bounds) {
    CGSize oldSize = this->bounds().size;
    // Set at every step of a scroll (a scroll view's offset is its bounds' origin): the key is
    // made once.
    static const std::string key("bounds");
    changeValueForKey(key, [&] { layer_->setBounds(bounds); });
    // Unlike setFrame, a change of origin alone, as in a scroll, reaches neither the layout engine
    // nor the subviews.
    if (bounds.size != oldSize) {
        if (layout_) uikit_layout::LayoutEngine::frameDidChange(*layout_);
        resizeSubviewsFromSize(oldSize);
        setNeedsLayout();
    }
}

void UIView::setCenter(CGPoint center) {
    announce("center", [&] { layer_->setPosition(center); });
    if (layout_) uikit_layout::LayoutEngine::frameDidChange(*layout_);
}

// A transform changes no bounds, so subviews are not resized.
void UIView::setTransform(CGAffineTransform transform) {
    layer_->setAffineTransform(transform);
    if (layout_) uikit_layout::LayoutEngine::frameDidChange(*layout_);
}

void UIView::resizeSubviewsFromSize(CGSize oldSize) {
    if (!autoresizesSubviews_) return;
    CGSize newSize = bounds().size;
    double dw = newSize.width - oldSize.width, dh = newSize.height - oldSize.height;
    if (dw == 0 && dh == 0) return;
    // The change is shared among the flexible parts in proportion to their sizes.
    auto share = [](double delta, double a, bool fa, double b, bool fb, double c, bool fc, double& da, double& db,
                    double& dc) {
        da = db = dc = 0;
        // For example, widening from 320 to 400 (delta 80) a subview with left 20, width 200 and
        // right 100, flexible in width and right margin, gives 80 × 200 / 300 = 53.3 more width
        // and 26.7 more right margin, with left staying 20.
        double total = (fa ? a : 0) + (fb ? b : 0) + (fc ? c : 0);
        int count = fa + fb + fc;
        if (count == 0) return;
        // Flexible parts with a zero total size split the change evenly; for example, 80 between
        // two parts gives 40 each.
        if (total <= 0) {
            if (fa) da = delta / count;
            if (fb) db = delta / count;
            if (fc) dc = delta / count;
            return;
        }
        if (fa) da = delta * a / total;
        if (fb) db = delta * b / total;
        if (fc) dc = delta * c / total;
    };
    // Over a copy: an observer of a subview's frame may add or remove subviews meanwhile. One
    // removed before its turn is left alone.
    const std::vector<UIViewPtr> subviews = subviews_;
    for (auto& sub : subviews) {
        uint64_t m = sub->autoresizingMask_;
        // Skips a fixed subview, and one that is no longer a child of this view.
        if (m == UIViewAutoresizingNone || sub->superview_.lock().get() != this) continue;
        CGRect f = sub->frame();
        double left = f.origin.x, width = f.size.width, right = oldSize.width - CGRectGetMaxX(f);
        double top = f.origin.y, height = f.size.height, bottom = oldSize.height - CGRectGetMaxY(f);
        double dl, dwid, dr, dt, dhei, db;
        share(dw, left, m & UIViewAutoresizingFlexibleLeftMargin, width, m & UIViewAutoresizingFlexibleWidth, right,
              m & UIViewAutoresizingFlexibleRightMargin, dl, dwid, dr);
        share(dh, top, m & UIViewAutoresizingFlexibleTopMargin, height, m & UIViewAutoresizingFlexibleHeight, bottom,
              m & UIViewAutoresizingFlexibleBottomMargin, dt, dhei, db);
        // The far margin's share is never set directly; it follows from the superview's new size.
        sub->setFrame(CGRectMake(left + dl, top + dt, width + dwid, height + dhei));
    }
}

// --- appearance ---

void UIView::setAlpha(double alpha) {
    announce("alpha", [&] { layer_->setOpacity(alpha); });
}

void UIView::setHidden(bool hidden) {
    // An unchanged value sends no announcement.
    if (hidden == isHidden()) return;
    announce("hidden", [&] { layer_->setHidden(hidden); });
}

void UIView::setBackgroundColor(UIColorPtr color) {
    announce("backgroundColor", [&] { layer_->setBackgroundColor(std::move(color)); });
}

UIColorPtr UIView::tintColor() const {
    // The nearest tint set up the chain wins, with system blue when none is set.
    for (const UIView* v = this; v; v = v->superview_.lock().get())
        if (v->tintColor_) return v->tintColor_;
    return UIColor::systemBlueColor();
}

void UIView::setTintColor(UIColorPtr color) {
    tintColor_ = std::move(color);
    propagateTintChange();
}

void UIView::propagateTintChange() {
    tintColorDidChange();
    // By index, each subview held: a subview's callback may add or remove its siblings.
    for (std::size_t i = 0; i < subviews_.size(); ++i) {
        const UIViewPtr sub = subviews_[i];
        // A subview with its own tint stops the walk, so neither it nor its subtree sees a change.
        if (!sub->tintColor_) sub->propagateTintChange();
    }
}

UIViewPtr UIView::viewWithTag(int64_t tag) {
    // Searches depth first, this view before its subviews and subviews in order, and returns the
    // first match in that order.
    if (tag_ == tag) return std::static_pointer_cast<UIView>(shared_from_this());
    for (auto& sub : subviews_)
        if (auto found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

// --- hierarchy ---

UIWindow* UIView::window() const { return window_; }

void UIView::detachSubview(const UIView* view) {
    std::erase_if(subviews_, [&](const UIViewPtr& v) { return v.get() == view; });
}

void UIView::insertSubviewAtIndex(const UIViewPtr& view, std::size_t index) {
    // Refuses a null view, this view itself, and any of its ancestors, since adding an ancestor
    // would make a loop.
    if (!view || view.get() == this || isDescendantOfView(view.get())) return;
    // Keeps the view alive while its old superview drops it.
    auto keep = view;
    auto old = view->superview();
    if (old.get() == this) {
        // Re-ordering among siblings.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        std::size_t from = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // For example, moving A in [A, B, C] to index 3 removes A from 0, lowers the index to 2,
        // and places A last.
        if (index > from) --index;
    } else {
        view->willMoveToSuperview(this);
        if (old) {
            old->willRemoveSubview(view.get());
            old->detachSubview(view.get());
        }
    }
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    // The layer goes below the next sibling's layer, so layers stack in the same order as the
    // subviews.
    if (index + 1 < subviews_.size())
        layer_->insertSublayerBelow(view->layer_, subviews_[index + 1]->layer_);
    else
        layer_->addSublayer(view->layer_);
    // A pure re-order ends here, and no move or trait callbacks run.
    if (old.get() == this) return;
    view->superview_ = std::static_pointer_cast<UIView>(shared_from_this());
    uikit_detail::safeAreaGeometryChanged();
    // Taken before the window changes so that propagateTraitChange can compare old and new traits.
    auto previousTraits = view->traitCollection();
    if (view->window_ != window_) view->moveToWindow(window_);
    view->didMoveToSuperview();
    didAddSubview(view.get());
    if (!view->tintColor_) view->propagateTintChange();
    uikit_detail::propagateTraitChange(*view, *previousTraits);
    // Only a view in a window asks for layout.
    if (window_) view->setNeedsLayout();
}

void UIView::addSubview(const UIViewPtr& view) { insertSubviewAtIndex(view, subviews_.size()); }

void UIView::insertSubviewBelowSubview(const UIViewPtr& view, const UIViewPtr& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    // A sibling that is not a subview puts the view on top.
    insertSubviewAtIndex(view, it == subviews_.end() ? subviews_.size() : static_cast<std::size_t>(it - subviews_.begin()));
}

void UIView::insertSubviewAboveSubview(const UIViewPtr& view, const UIViewPtr& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    insertSubviewAtIndex(view, it == subviews_.end() ? subviews_.size()
                                                     : static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void UIView::bringSubviewToFront(const UIViewPtr& view) {
    // Acts only on a view already in this view; any other view is ignored.
    if (view && view->superview().get() == this) insertSubviewAtIndex(view, subviews_.size());
}

void UIView::sendSubviewToBack(const UIViewPtr& view) {
    if (view && view->superview().get() == this) insertSubviewAtIndex(view, 0);
}

void UIView::exchangeSubviewAtIndex(std::size_t a, std::size_t b) {
    // Out-of-range or equal indexes do nothing, and a swap runs no hierarchy callbacks.
    if (a >= subviews_.size() || b >= subviews_.size() || a == b) return;
    std::swap(subviews_[a], subviews_[b]);
    for (auto& sub : subviews_) layer_->addSublayer(sub->layer_);  // re-stack in the new order
}

void UIView::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    // The superview's list may hold the last strong reference, so this view is kept alive until
    // the method returns.
    auto keep = std::static_pointer_cast<UIView>(shared_from_this());
    // Callbacks run in this order: the superview's willRemoveSubview, the layout engine,
    // willMoveToSuperview(nullptr), and finally didMoveToSuperview once the links are gone.
    parent->willRemoveSubview(this);
    uikit_layout::LayoutEngine::viewWillLeaveSuperview(*this, *parent);
    willMoveToSuperview(nullptr);
    parent->detachSubview(this);
    layer_->removeFromSuperlayer();
    superview_.reset();
    uikit_detail::safeAreaGeometryChanged();
    if (window_) moveToWindow(nullptr);
    didMoveToSuperview();
}

bool UIView::isDescendantOfView(const UIView* view) const {
    // Starts at this view, so a view counts as its own descendant.
    for (const UIView* v = this; v; v = v->superview_.lock().get())
        if (v == view) return true;
    return false;
}

void UIView::moveToWindow(UIWindow* window) {
    if (window_ == window) return;
    willMoveToWindow(window);
    // By index, each subview held: a subview's window callbacks may add or remove its siblings.
    for (std::size_t i = 0; i < subviews_.size(); ++i) {
        // Subviews finish their whole move before this view sets its window, so their
        // didMoveToWindow runs before this view's.
        const UIViewPtr sub = subviews_[i];
        sub->moveToWindow(window);
    }
    window_ = window;
    uikit_detail::safeAreaGeometryChanged();
    didMoveToWindow();
}

// Sets only this view's pointer, with no callbacks and no change to its subviews.
void UIView::setWindow(UIWindow* window) {
    window_ = window;
    uikit_detail::safeAreaGeometryChanged();
}

// --- coordinates ---

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
    return layer_->convertPointToLayer(point, view ? view->layer_.get() : nullptr);
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const {
    // With no view, the point is taken in the space of this view's topmost superview.
    if (view) return view->convertPointToView(point, this);
    // From the space of this view's root (its window).
    const UIView* root = this;
    while (auto parent = root->superview_.lock()) root = parent.get();
    return root->convertPointToView(point, this);
}

CGRect UIView::convertRectToView(CGRect rect, const UIView* view) const {
    CGPoint corners[4] = {{CGRectGetMinX(rect), CGRectGetMinY(rect)},
                          {CGRectGetMaxX(rect), CGRectGetMinY(rect)},
                          {CGRectGetMinX(rect), CGRectGetMaxY(rect)},
                          {CGRectGetMaxX(rect), CGRectGetMaxY(rect)}};
    uikit_detail::convertLayerPoints(*layer_, corners, 4, view ? view->layer_.get() : nullptr);
    // All four corners are converted and boxed, so a rotated rectangle comes back as its enclosing
    // upright rectangle.
    return CGRectBoundingPoints({corners[0], corners[1], corners[2], corners[3]});
}

CGRect UIView::convertRectFromView(CGRect rect, const UIView* view) const {
    if (view) return view->convertRectToView(rect, this);
    const UIView* root = this;
    while (auto parent = root->superview_.lock()) root = parent.get();
    return root->convertRectToView(rect, this);
}

// --- hit testing ---

UIViewPtr UIView::hitTest(CGPoint point, UIEvent* event) {
    // A hidden or non-interactive view, or one with alpha 0.01 or less, takes no touches, and
    // neither do its subviews.
    if (isHidden() || !interaction_ || alpha() <= 0.01) return nullptr;
    // Outside this view its subviews are not asked, whether it clips or not: a subview hanging
    // out of its superview gets touches there only through an override of the superview's.
    if (!pointInside(point, event)) return nullptr;
    // By index, each subview held: a subview's override may change its siblings.
    for (std::size_t i = subviews_.size(); i-- > 0;) {
        // Asks the frontmost (last) subview first, and skips an index left past the end when an
        // override shrinks the list.
        if (i >= subviews_.size()) continue;
        const UIViewPtr sub = subviews_[i];
        if (auto hit = sub->hitTest(sub->convertPointFromView(point, this), event)) return hit;
    }
    // No subview took the point, so this view is the hit.
    return std::static_pointer_cast<UIView>(shared_from_this());
}

bool UIView::pointInside(CGPoint point, UIEvent*) const { return CGRectContainsPoint(bounds(), point); }

// --- layout and display ---

void UIView::noteNeedsEndOfTurnPass() { uikit_detail::scheduleEndOfTurnPass(); }

void UIView::setNeedsLayout() {
    layer_->setNeedsLayout();
    noteNeedsEndOfTurnPass();
}

void UIView::layoutIfNeeded() {
    // Top down from this view; then the views that a frame set during the pass moved after their
    // superviews were laid out, so that one call gives the final frames.
    uikit_layout::LayoutEngine::PassScope pass;
    uikit_layout::LayoutEngine::prepareLayout(*this);
    layer_->layoutIfNeeded();
    uikit_layout::LayoutEngine::finishLayout(*this);
}

void UIView::layoutSublayersOfLayer(CALayer&) {
    // A controller's root view lets its controller in around the pass.
    auto controller = std::dynamic_pointer_cast<UIViewController>(controller_.lock());
    // A controller whose view is now another view is not called.
    if (controller && controller->viewIfLoaded().get() != this) controller.reset();
    if (controller) {
        uikit_detail::adjustScrollViewInsetsForBars(*controller);
        controller->viewWillLayoutSubviews();
    }
    // The engine's frames are applied before layoutSubviews, so an override sees them and may
    // change them; the controller's viewDidLayoutSubviews runs last.
    uikit_layout::LayoutEngine::applyFramesToSubviews(*this);
    layoutSubviews();
    uikit_layout::LayoutEngine::didLayoutSubviews(*this);
    if (controller) controller->viewDidLayoutSubviews();
}

void UIView::setNeedsDisplay() {
    layer_->setNeedsDisplay();
    noteNeedsEndOfTurnPass();
}

// The rectangle is ignored and the whole view is redrawn.
void UIView::setNeedsDisplayInRect(CGRect) { setNeedsDisplay(); }

void UIView::drawRect(CGRect) {}

void UIView::drawLayerInContext(CALayer&, CGContext& context) {
    // Makes the view's traits current for the whole of drawRect.
    UITraitCollection::Scope traits(traitCollection());
    UIGraphicsPushContext(&context);
    // Popped however drawRect leaves (an exception too): the context is the caller's local.
    struct Pop {
        ~Pop() { UIGraphicsPopContext(); }
    } pop;
    drawRect(bounds());
}

// The default returns the current size, so sizeToFit leaves the frame unchanged.
CGSize UIView::sizeThatFits(CGSize) const { return bounds().size; }

void UIView::sizeToFit() {
    CGSize size = sizeThatFits(bounds().size);
    CGRect f = frame();
    // Keeps the origin and changes only the size.
    setFrame(CGRectMake(f.origin.x, f.origin.y, size.width, size.height));
}

// --- responder chain ---

std::shared_ptr<UIResponder> UIView::nextResponder() const {
    // A view with a controller passes to the controller before its superview.
    if (auto controller = controller_.lock()) return controller;
    return superview();
}

// --- traits ---

UITraitCollectionPtr UIView::traitCollection() const {
    // A view that is its own window takes the screen's traits as its base; every other view takes
    // its window's traits.
    UITraitCollectionPtr base = window_ && window_ != static_cast<const void*>(this)
                                    ? static_cast<const UIView*>(window_)->traitCollection()
                                    : UIScreen::mainScreen()->traitCollection();
    // With no override anywhere, the base is the answer.
    if (viewsWithStyleOverride.load(std::memory_order_relaxed) == 0) return base;
    // The nearest override wins, and views above the window are not consulted.
    for (const UIView* v = this; v; v = v->superview_.lock().get()) {
        if (v->overrideStyle_ != UIUserInterfaceStyleUnspecified)
            return UITraitCollection::withStyle(*base, static_cast<UIUserInterfaceStyle>(v->overrideStyle_));
        if (v == static_cast<const void*>(window_)) break;
    }
    return base;
}

// Any trait change triggers a redraw.
void UIView::traitCollectionDidChange(const UITraitCollection*) { setNeedsDisplay(); }

void UIView::windowTraitsDidChange(const UITraitCollection* previous) {
    if (previous) uikit_detail::propagateTraitChange(*this, *previous);
}

void UIView::setOverrideUserInterfaceStyle(int64_t style) {
    // Taken before the change so that propagation compares against it.
    auto previous = traitCollection();
    const bool had = overrideStyle_ != UIUserInterfaceStyleUnspecified;
    const bool has = style != UIUserInterfaceStyleUnspecified;
    // The count changes only between unset and set; for example, switching dark to light leaves it
    // as it is.
    if (had != has) viewsWithStyleOverride.fetch_add(has ? 1 : -1, std::memory_order_relaxed);
    overrideStyle_ = style;
    uikit_detail::propagateTraitChange(*this, *previous);
}

// --- motion effects and gesture recognizers ---

void UIView::addMotionEffect(std::shared_ptr<NSObject> effect) {
    // A null effect is ignored. Adding the same effect twice stores it twice, and
    // removeMotionEffect then drops every copy.
    if (effect) motionEffects_.push_back(std::move(effect));
}

void UIView::removeMotionEffect(const std::shared_ptr<NSObject>& effect) { std::erase(motionEffects_, effect); }

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // A recognizer already on another view is taken from that view first.
    if (auto old = recognizer->view(); old && old != this) old->removeGestureRecognizer(recognizer);
    // Duplicates are not stored, but attachToView still runs when the recognizer was already here.
    if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) == recognizers_.end())
        recognizers_.push_back(recognizer);
    recognizer->attachToView(this);
}

void UIView::removeGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    auto it = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
    // An unknown recognizer is ignored.
    if (it == recognizers_.end()) return;
    recognizers_.erase(it);
    recognizer->attachToView(nullptr);
}
