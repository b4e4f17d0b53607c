#include <platform_uikit/UIScrollView.h>

#include <platform_uikit/CAAnimation.h>
#include <platform_uikit/UIDevice.h>

#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/NSTimer.h>
#include <platform_runtime/ObjCAvailability.h>

#include "SafeAreaEpoch.h"
#include "ScreenSpecGeneration.h"
#include "ScrollPhysics.h"
#include "WindowInsetsFollowScreen.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

NS_CLASS_LOAD(UIScrollView) {
    // The adjusted inset and its behaviour arrived with 11.
    for (const char* selector : {"adjustedContentInset", "contentInsetAdjustmentBehavior",
                                 "setContentInsetAdjustmentBehavior:", "adjustedContentInsetDidChange"}) {
        objc_setSelectorAvailability(cls, selector, [] { return UIKitIsAvailable(11); });
        cls.addInstanceSelectors({selector});
    }
}

// The scroll view's own pan: it also tells the view when a finger is down.
class UIScrollViewPanGestureRecognizer : public UIPanGestureRecognizer {
    NS_CLASS(UIScrollViewPanGestureRecognizer, UIPanGestureRecognizer)
public:
    using UIPanGestureRecognizer::UIPanGestureRecognizer;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override {
        UIPanGestureRecognizer::touchesBegan(touches, event);
        if (auto* scroll = scrollView()) scroll->trackingChanged(true);
    }
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override {
        UIPanGestureRecognizer::touchesEnded(touches, event);
        if (auto* scroll = scrollView()) scroll->trackingChanged(false);
    }
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override {
        UIPanGestureRecognizer::touchesCancelled(touches, event);
        if (auto* scroll = scrollView()) scroll->trackingChanged(false);
    }

    // The view as a scroll view: the one that made this pan without a type test while the pan
    // is on it (the pan moves every step of a drag), else whatever scroll view it is on.
    UIScrollView* scrollView() const {
        UIView* on = view();
        if (owner_ && on == owner_) return owner_;
        return dynamic_cast<UIScrollView*>(on);
    }
    // Set by the scroll view that made this pan, cleared as it goes (the pan may outlive it).
    UIScrollView* owner_ = nullptr;
};

namespace {

// Ease-out: fast at the release, slow on arrival.
double easeOut(double t) { return 1 - (1 - t) * (1 - t); }

// Advanced (after the new value is in place) by every change of a scroll view's content inset,
// content size, adjustment behaviour or scrolling enabled: what its adjusted inset is worked out
// from besides the safe area, the bounds size (a geometry change), the version and the bounce
// flags. Any thread.
std::atomic<uint64_t> insetInputsCount{1};

void insetInputsChanged() { insetInputsCount.fetch_add(1, std::memory_order_relaxed); }

// A bounce's target when it has none of its own: it aims at the resting offset of where the
// content is at each step.
constexpr CGPoint kNoAim{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
bool aims(CGPoint target) { return !std::isnan(target.x); }

// The scroll views whose motion runs, in the order their motions began (main thread).
std::vector<std::pair<const UIScrollView*, std::weak_ptr<UIScrollView>>>& movingViews() {
    static std::vector<std::pair<const UIScrollView*, std::weak_ptr<UIScrollView>>> moving;
    return moving;
}

void noteMotionEnded(const UIScrollView* view) {
    std::erase_if(movingViews(), [view](const auto& entry) { return entry.first == view; });
}

}  // namespace

UIScrollView::UIScrollView() : UIScrollView(CGRectZero) {}

UIScrollView::UIScrollView(CGRect frame) : UIView(frame) {
    setClipsToBounds(true);
    auto pan = std::make_shared<UIScrollViewPanGestureRecognizer>(nullptr, "handlePan:", [](UIGestureRecognizer& r) {
        auto& pan = static_cast<UIScrollViewPanGestureRecognizer&>(r);
        if (auto* scroll = pan.scrollView()) scroll->handlePan(pan);
    });
    pan->owner_ = this;
    pan_ = pan;
    addGestureRecognizer(pan_);
}

UIScrollView::~UIScrollView() {
    if (motionTimer_) motionTimer_->invalidate();
    if (motion_ != Motion::None) noteMotionEnded(this);
    static_cast<UIScrollViewPanGestureRecognizer&>(*pan_).owner_ = nullptr;
}

// --- content geometry ---

void UIScrollView::applyContentOffset(CGPoint offset) {
    CGRect b = bounds();
    if (b.origin == offset) return;
    const CGRect moved = CGRectMake(offset.x, offset.y, b.size.width, b.size.height);
    if (hasObservers()) {
        // The key is made once: the offset changes at every step of a drag.
        static const std::string key("contentOffset");
        changeValueForKey(key, [&] { setBounds(moved); });
    } else {
        setBounds(moved);
    }
    setNeedsLayout();
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void UIScrollView::setContentOffset(CGPoint offset) {
    // A NaN or infinite offset has no place to scroll to, and would reach every frame laid out
    // from the bounds: refused, the offset stays.
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return;
    stopMotion();
    applyContentOffset(offset);
}

void UIScrollView::setContentOffset(CGPoint offset, bool animated) {
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return;
    if (!animated || offset == contentOffset()) return setContentOffset(offset);
    stopMotion();
    startMotion(Motion::Animation, offset);
}

void UIScrollView::setContentSize(CGSize size) {
    if (size == contentSize_) return;
    announce("contentSize", [&] {
        contentSize_ = size;
        insetInputsChanged();
    });
    setNeedsLayout();
}

void UIScrollView::setContentInset(UIEdgeInsets inset) {
    if (inset == contentInset_) return;
    announce("contentInset", [&] {
        contentInset_ = inset;
        insetInputsChanged();
    });
    refreshAdjustedInset(false);
    // Content at rest outside the new range comes back to its nearest edge (a refresh header
    // that ends gives its room back); under a finger or while moving it is left alone.
    if (!tracking_ && !dragging_ && motion_ == Motion::None) {
        CGPoint offset = contentOffset(), inside = clampedOffset(offset);
        if (inside != offset) applyContentOffset(inside);
    }
    setNeedsLayout();
}

void UIScrollView::setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentBehavior behavior) {
    if (behavior == adjustment_) return;
    adjustment_ = behavior;
    insetInputsChanged();
    setNeedsLayout();
}

void UIScrollView::refreshAdjustedInset(bool followEdge) {
    UIEdgeInsets now = adjustedContentInset();
    if (now == lastAdjusted_) return;
    UIEdgeInsets old = std::exchange(lastAdjusted_, now);
    if (followEdge && !tracking_ && !dragging_ && motion_ == Motion::None) {
        CGPoint offset = contentOffset();
        if (offset.y == -old.top) offset.y = -now.top;
        if (offset.x == -old.left) offset.x = -now.left;
        applyContentOffset(offset);
    }
    if (UIKitIsAvailable(11)) adjustedContentInsetDidChange();
}

void UIScrollView::layoutSubviews() {
    // The inset refresh may move the offset and so call the delegate, which may take this view
    // out of its superview, its last holder: the view lives to the end of the pass.
    auto self = weak_from_this().lock();
    UIView::layoutSubviews();
    refreshAdjustedInset(true);
}

void UIScrollView::didMoveToWindow() {
    UIView::didMoveToWindow();
    refreshAdjustedInset(true);
}

void UIScrollView::safeAreaInsetsDidChange() {
    UIView::safeAreaInsetsDidChange();
    refreshAdjustedInset(true);
}

bool UIScrollView::scrollsVertically() const {
    return scrollEnabled_ && (alwaysBounceVertical_ || contentSize_.height > bounds().size.height);
}

bool UIScrollView::scrollsHorizontally() const {
    return scrollEnabled_ && (alwaysBounceHorizontal_ || contentSize_.width > bounds().size.width);
}

namespace {

// The adjusted inset of the scroll view this thread worked out last, with what it was worked out
// from: asked at every offset change of a drag (a refresh control reads it), it is answered again
// while none of that changed instead of going through the safe area. Made only while the
// interface is upright (the window's insets are then the main screen's, known by its spec count)
// and the view's layer hangs from its superview's, as the safe area's own memo is; a change of
// geometry, of the tree or of a bounds origin other than the view's own (its offset) leaves it
// behind, as does a change of the view's own inputs. The version is checked at every read.
struct AdjustedInsetMemo {
    const UIScrollView* view = nullptr;
    uint64_t geometry = 0;
    uint64_t origin = 0;
    uint64_t spec = 0;
    uint64_t inputs = 0;
    bool bounceVertical = false;
    bool bounceHorizontal = false;
    UIEdgeInsets adjusted{};
};

// In the storage reserved at program start (one load).
AdjustedInsetMemo& adjustedInsetMemo() {
    [[gnu::tls_model("initial-exec")]] thread_local AdjustedInsetMemo memo;
    return memo;
}

// The adjusted inset from 11 on, worked out from the safe area (and remembered when it may be).
[[gnu::noinline]] UIEdgeInsets workOutAdjustedInset(const UIScrollView& view, uint64_t geometry, bool upright,
                                                    uint64_t spec, uint64_t inputs) {
    // Read before the safe area: a change while it is worked out leaves a memo that no longer matches.
    const uint64_t origin = uikit_detail::safeAreaEpoch().origin.load(std::memory_order_relaxed);
    UIEdgeInsets inset = view.contentInset();
    const UIEdgeInsets safe = view.computedSafeAreaInsets();  // what safeAreaInsets gives from 11, without asking again
    const UIScrollViewContentInsetAdjustmentBehavior adjustment = view.contentInsetAdjustmentBehavior();
    bool vertical = adjustment == UIScrollViewContentInsetAdjustmentAlways ||
                    adjustment == UIScrollViewContentInsetAdjustmentAutomatic || view.scrollsVertically();
    bool horizontal = adjustment == UIScrollViewContentInsetAdjustmentAlways || view.scrollsHorizontally();
    if (vertical) {
        inset.top += safe.top;
        inset.bottom += safe.bottom;
    }
    if (horizontal) {
        inset.left += safe.left;
        inset.right += safe.right;
    }
    if (upright && view.window()) {
        const UIViewPtr parent = view.superview();
        if (parent && view.layer()->superlayer() == parent->layer())
            adjustedInsetMemo() = AdjustedInsetMemo{&view, geometry, origin, spec, inputs,
                                                    view.alwaysBounceVertical(), view.alwaysBounceHorizontal(), inset};
    }
    return inset;
}

}  // namespace

UIEdgeInsets UIScrollView::adjustedContentInset() const {
    if (!UIKitIsAvailable(11) || adjustment_ == UIScrollViewContentInsetAdjustmentNever) return contentInset_;
    const uint64_t geometry = uikit_detail::safeAreaEpoch().geometry.load(std::memory_order_relaxed);
    const bool upright = uikit_detail::windowInsetsFollowScreenOnly();
    const uint64_t spec = uikit_detail::mainScreenSpecGeneration.load(std::memory_order_acquire);
    const uint64_t inputs = insetInputsCount.load(std::memory_order_relaxed);
    const AdjustedInsetMemo& memo = adjustedInsetMemo();
    if (upright && memo.view == this && memo.geometry == geometry && memo.spec == spec && memo.inputs == inputs &&
        memo.bounceVertical == alwaysBounceVertical_ && memo.bounceHorizontal == alwaysBounceHorizontal_ &&
        uikit_detail::onlyOriginOfSince(*layer(), memo.origin))
        return memo.adjusted;
    return workOutAdjustedInset(*this, geometry, upright, spec, inputs);
}

CGPoint UIScrollView::minimumContentOffset() const {
    UIEdgeInsets in = adjustedContentInset();
    return CGPointMake(-in.left, -in.top);
}

CGPoint UIScrollView::maximumContentOffset() const {
    UIEdgeInsets in = adjustedContentInset();
    CGSize size = bounds().size;
    return CGPointMake(std::max(-in.left, contentSize_.width + in.right - size.width),
                       std::max(-in.top, contentSize_.height + in.bottom - size.height));
}

CGPoint UIScrollView::clampedOffset(CGPoint offset) const {
    CGPoint lo = minimumContentOffset(), hi = maximumContentOffset();
    return CGPointMake(std::clamp(offset.x, lo.x, hi.x), std::clamp(offset.y, lo.y, hi.y));
}

CGPoint UIScrollView::restingOffset(CGPoint from) const {
    if (pagingEnabled_) {
        CGSize page = bounds().size;
        if (page.width > 0) from.x = std::round(from.x / page.width) * page.width;
        if (page.height > 0) from.y = std::round(from.y / page.height) * page.height;
    }
    return clampedOffset(from);
}

CGPoint UIScrollView::rubberBandedOffset(CGPoint raw) const {
    const CGPoint lo = minimumContentOffset(), hi = maximumContentOffset();
    const CGSize size = bounds().size;
    return CGPointMake(uikit_detail::rubberBanded(raw.x, lo.x, hi.x, size.width),
                       uikit_detail::rubberBanded(raw.y, lo.y, hi.y, size.height));
}

CGPoint UIScrollView::unRubberBandedOffset(CGPoint offset) const {
    const CGPoint lo = minimumContentOffset(), hi = maximumContentOffset();
    const CGSize size = bounds().size;
    return CGPointMake(uikit_detail::unRubberBanded(offset.x, lo.x, hi.x, size.width),
                       uikit_detail::unRubberBanded(offset.y, lo.y, hi.y, size.height));
}

CGPoint UIScrollView::pageFor(CGPoint projected) const {
    // The page nearest where the fling would go, but no further than the pages next to the one
    // the drag began on.
    const CGSize page = bounds().size;
    auto pick = [](double at, double start, double length) {
        if (length <= 0) return at;
        const double first = std::round(start / length);
        return std::clamp(std::round(at / length), first - 1, first + 1) * length;
    };
    return clampedOffset(CGPointMake(pick(projected.x, dragStart_.x, page.width),
                                     pick(projected.y, dragStart_.y, page.height)));
}

void UIScrollView::setDecelerationRate(UIScrollViewDecelerationRate rate) {
    if (!(rate > 0 && rate < 1)) return;
    decelerationRate_ = rate;
}

void UIScrollView::scrollRectToVisible(CGRect rect, bool animated) {
    CGPoint offset = contentOffset();
    CGSize size = bounds().size;
    UIEdgeInsets in = adjustedContentInset();
    double visibleTop = offset.y + in.top, visibleBottom = offset.y + size.height - in.bottom;
    if (CGRectGetMinY(rect) < visibleTop)
        offset.y = CGRectGetMinY(rect) - in.top;
    else if (CGRectGetMaxY(rect) > visibleBottom)
        offset.y = std::min(CGRectGetMinY(rect) - in.top, CGRectGetMaxY(rect) - size.height + in.bottom);
    double visibleLeft = offset.x + in.left, visibleRight = offset.x + size.width - in.right;
    if (CGRectGetMinX(rect) < visibleLeft)
        offset.x = CGRectGetMinX(rect) - in.left;
    else if (CGRectGetMaxX(rect) > visibleRight)
        offset.x = std::min(CGRectGetMinX(rect) - in.left, CGRectGetMaxX(rect) - size.width + in.right);
    setContentOffset(clampedOffset(offset), animated);
}

void UIScrollView::setScrollEnabled(bool enabled) {
    scrollEnabled_ = enabled;
    insetInputsChanged();
    pan_->setEnabled(enabled);
}

// --- the finger ---

void UIScrollView::trackingChanged(bool tracking) {
    if (tracking == tracking_) return;
    tracking_ = tracking;
    if (tracking) {
        // A finger coming down holds the content where it is.
        if (motion_ == Motion::Bounce || motion_ == Motion::Decelerate) stopMotion();
    } else if (!dragging_ && motion_ == Motion::None && restingOffset(contentOffset()) != contentOffset()) {
        // Let go without dragging while outside the resting range.
        decelerating_ = true;
        startMotion(Motion::Bounce, pagingEnabled_ ? restingOffset(contentOffset()) : kNoAim);
    }
}

void UIScrollView::handlePan(UIPanGestureRecognizer& pan) {
    switch (pan.state()) {
        case UIGestureRecognizerStateBegan:
            stopMotion();
            dragStart_ = contentOffset();
            // Content caught past an edge goes on from where a finger would have put it there.
            dragStartRaw_ = unRubberBandedOffset(dragStart_);
            // The offset follows the finger from here, not from where the hysteresis started.
            pan.setTranslation(CGPointZero, nullptr);
            dragging_ = true;
            if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
            break;
        case UIGestureRecognizerStateChanged: {
            if (!dragging_) break;
            const CGPoint t = pan.translationInView(nullptr);
            const CGPoint raw = CGPointMake(dragStartRaw_.x - t.x, dragStartRaw_.y - t.y);
            const CGPoint moved = bounces_ ? rubberBandedOffset(raw) : clampedOffset(raw);
            CGPoint offset = dragStart_;
            if (scrollsHorizontally()) offset.x = moved.x;
            if (scrollsVertically()) offset.y = moved.y;
            applyContentOffset(offset);
            break;
        }
        case UIGestureRecognizerStateEnded:
        case UIGestureRecognizerStateCancelled:
            if (dragging_) releaseDrag(pan);
            break;
        default:
            break;
    }
}

void UIScrollView::releaseDrag(UIPanGestureRecognizer& pan) {
    const CGPoint now = contentOffset();
    // The content's speed is the finger's, the other way round, in points per millisecond.
    const CGPoint finger = pan.velocityInView(nullptr);
    const CGPoint velocity = CGPointMake(scrollsHorizontally() ? -finger.x / 1000 : 0,
                                         scrollsVertically() ? -finger.y / 1000 : 0);
    const CGPoint projected = CGPointMake(now.x + uikit_detail::decelerationDistance(velocity.x, decelerationRate_),
                                          now.y + uikit_detail::decelerationDistance(velocity.y, decelerationRate_));
    const bool inside = clampedOffset(now) == now;
    // Where the content comes to rest: a page, the resting offset of content past an edge, or
    // where the fling takes it, held inside the range.
    const CGPoint resting = pagingEnabled_ ? pageFor(projected) : inside ? clampedOffset(projected) : restingOffset(now);
    CGPoint target = resting;
    if (!pagingEnabled_)
        if (auto d = delegate()) d->scrollViewWillEndDragging(*this, velocity, &target);
    // The delegate may move the target; one that is no place is not taken.
    if (!std::isfinite(target.x) || !std::isfinite(target.y)) target = resting;
    const bool moved = target != resting;
    dragging_ = false;
    // A fling the delegate left alone runs its natural course (past an edge too, then back).
    const CGPoint aim = inside && !pagingEnabled_ && !moved ? projected : target;
    const auto far = [&](CGPoint to) {
        return std::fabs(to.x - now.x) >= kRestingDistance || std::fabs(to.y - now.y) >= kRestingDistance;
    };
    const bool decelerates = inside && !pagingEnabled_ ? far(aim) : target != now;
    if (auto d = delegate()) d->scrollViewDidEndDragging(*this, decelerates);
    if (!decelerates) return;
    if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
    decelerating_ = true;
    if (inside && !pagingEnabled_)
        startDeceleration(aim);
    else
        startMotion(Motion::Bounce, pagingEnabled_ || moved ? target : kNoAim);
}

// --- deceleration, bounce and animated scrolls ---

void UIScrollView::startMotion(Motion motion, CGPoint target) {
    // One motion at a time: a deceleration that turns into a bounce hands over its timer.
    if (motionTimer_) motionTimer_->invalidate();
    if (motion_ == Motion::None)
        movingViews().emplace_back(this, std::static_pointer_cast<UIScrollView>(shared_from_this()));
    motion_ = motion;
    motionTarget_ = target;
    motionStep_ = 0;
    std::weak_ptr<UIScrollView> weak = std::static_pointer_cast<UIScrollView>(shared_from_this());
    motionTimer_ = NSTimer::timerWithTimeInterval(kScrollAnimationDuration / kScrollAnimationSteps, true, [weak](auto&) {
        if (auto self = weak.lock()) self->motionStep();
    });
    NSRunLoop::mainRunLoop()->addTimer(motionTimer_, NSRunLoopCommonModes);
}

void UIScrollView::startDeceleration(CGPoint target) {
    const CGPoint now = contentOffset();
    glide_[0] = Glide{now.x, target.x - now.x, std::fabs(target.x - now.x) < kRestingDistance};
    glide_[1] = Glide{now.y, target.y - now.y, std::fabs(target.y - now.y) < kRestingDistance};
    glideStart_ = CACurrentMediaTime();
    glideRate_ = decelerationRate_;
    startMotion(Motion::Decelerate, target);
}

bool UIScrollView::decelerationStep() {
    const double t = (CACurrentMediaTime() - glideStart_) * 1000;
    const CGPoint lo = minimumContentOffset(), hi = maximumContentOffset();
    const CGSize size = bounds().size;
    const double lower[2] = {lo.x, lo.y}, upper[2] = {hi.x, hi.y}, dimension[2] = {size.width, size.height};
    const double edgeRate = kEdgeDecelerationRate;
    CGPoint now = contentOffset();
    double next[2] = {now.x, now.y};
    bool overshootSpent = false;
    for (int axis = 0; axis < 2; ++axis) {
        Glide& g = glide_[axis];
        if (g.done) continue;
        if (!g.past) {
            double value = g.from + uikit_detail::decelerationTravelled(g.distance, glideRate_, t);
            if (value < lower[axis] || value > upper[axis]) {
                const double edge = value < lower[axis] ? lower[axis] : upper[axis];
                if (!bounces_) {
                    // Stops dead at the edge.
                    next[axis] = edge;
                    g.done = true;
                    continue;
                }
                // When it crossed (share of the distance gone = 1 − rate^t), and its speed then.
                const double gone = std::clamp((edge - g.from) / g.distance, 0.0, 1.0 - 1e-12);
                g.past = true;
                g.edge = edge;
                g.crossedAt = std::log(1 - gone) / std::log(glideRate_);
                const double speed = g.distance * -std::log(glideRate_) * (1 - gone);
                g.reach = speed / -std::log(edgeRate);
            } else {
                if (std::fabs(g.distance) * std::pow(glideRate_, t) < kRestingDistance) {
                    value = g.from + g.distance;
                    g.done = true;
                }
                next[axis] = value;
                continue;
            }
        }
        // Past the edge the content runs on with the edge's rate, rubber-banded, then turns back.
        const double spent = std::max(0.0, t - g.crossedAt);
        const double raw = uikit_detail::decelerationTravelled(g.reach, edgeRate, spent);
        const double shown = uikit_detail::rubberBandOffset(std::fabs(raw), dimension[axis]);
        next[axis] = g.edge + (raw < 0 ? -shown : shown);
        if (std::fabs(g.reach) * std::pow(edgeRate, spent) < kRestingDistance) {
            g.done = true;
            overshootSpent = true;
        }
    }
    applyContentOffset(CGPointMake(next[0], next[1]));
    // An explicit offset set from an observer stopped or replaced the motion.
    if (motion_ != Motion::Decelerate) return false;
    if (overshootSpent) {
        // Back from the edge as a bounce does; the bounce tells the delegate when it rests.
        startMotion(Motion::Bounce, kNoAim);
        return false;
    }
    return !glide_[0].done || !glide_[1].done;
}

void UIScrollView::motionStep() {
    if (motion_ == Motion::None) return;
    if (motion_ == Motion::Decelerate) {
        if (!decelerationStep() && motion_ == Motion::Decelerate) finishMotion(Motion::Decelerate);
        return;
    }
    ++motionStep_;
    // A bounce aims at the resting offset of this moment (insets may change on the way): of its
    // own target (a page, or where the delegate sent it), else of where the content is.
    CGPoint target = motion_ == Motion::Bounce ? restingOffset(aims(motionTarget_) ? motionTarget_ : contentOffset())
                                               : motionTarget_;
    CGPoint now = contentOffset(), next = target;
    if (motionStep_ < kScrollAnimationSteps) {
        double before = easeOut(double(motionStep_ - 1) / kScrollAnimationSteps);
        double after = easeOut(double(motionStep_) / kScrollAnimationSteps);
        double f = (after - before) / (1 - before);
        next = CGPointMake(now.x + (target.x - now.x) * f, now.y + (target.y - now.y) * f);
    }
    Motion motion = motion_;
    applyContentOffset(next);
    // An explicit offset set from an observer stopped or replaced the motion.
    if (motion_ != motion || motionStep_ < kScrollAnimationSteps) return;
    finishMotion(motion);
}

void UIScrollView::finishMotion(Motion motion) {
    if (motionTimer_) motionTimer_->invalidate();
    motionTimer_.reset();
    if (motion_ != Motion::None) noteMotionEnded(this);
    motion_ = Motion::None;
    if (motion != Motion::Animation) decelerating_ = false;
    if (auto d = delegate()) {
        if (motion != Motion::Animation)
            d->scrollViewDidEndDecelerating(*this);
        else
            d->scrollViewDidEndScrollingAnimation(*this);
    }
}

void UIScrollView::stopMotion() {
    if (motionTimer_) motionTimer_->invalidate();
    motionTimer_.reset();
    if (motion_ != Motion::None) noteMotionEnded(this);
    motion_ = Motion::None;
    decelerating_ = false;
}

void UIScrollView::endMotionNow() {
    const Motion motion = motion_;
    if (motion == Motion::None) return;
    // An animated scroll ends on its target; a bounce where it comes to rest; a deceleration where
    // each axis glides to (as its steps work it out), back at the edge it would overshoot.
    const CGPoint now = contentOffset();
    CGPoint rest = motionTarget_;
    if (motion == Motion::Decelerate)
        rest = restingOffset(CGPointMake(glide_[0].done ? now.x : glide_[0].from + glide_[0].distance,
                                         glide_[1].done ? now.y : glide_[1].from + glide_[1].distance));
    else if (motion == Motion::Bounce)
        rest = restingOffset(aims(motionTarget_) ? motionTarget_ : now);
    applyContentOffset(rest);
    // An observer of the offset stopped or replaced the motion.
    if (motion_ != motion) return;
    finishMotion(motion);
}

bool UIScrollView::endFirstMotionNow() {
    auto& moving = movingViews();
    while (!moving.empty()) {
        auto view = moving.front().second.lock();
        if (!view || view->motion_ == Motion::None) {
            moving.erase(moving.begin());
            continue;
        }
        view->endMotionNow();
        return true;
    }
    return false;
}
