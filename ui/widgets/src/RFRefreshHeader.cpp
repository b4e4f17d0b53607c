/*
 * Refresh header pinned above the content by its own height plus an ignored top inset. A downward
 * pull past the original top inset becomes a pulling percent and state changes. While refreshing,
 * the top inset is held at the original top plus the header height. Entering and leaving
 * refreshing animate through UIView, or through a bounds animation on the scroll view's layer when
 * layerVariant_ is set and a scroll view exists; animationDidStop finishes the layer path by
 * identity key. Ending a refresh stores the date under lastUpdatedTimeKey_, which lastUpdatedTime
 * reads back.
 */
#include <ui_widgets/RFRefreshGeometry.h>
#include <ui_widgets/RFRefreshHeader.h>
#include <ui_widgets/RFRefreshSlots.h>

#include <platform_foundation/NSUserDefaults.h>
#include <platform_uikit/UIDevice.h>

#include <algorithm>

// Anything stored under the key that is not a date, or nothing at all, gives no value.
std::optional<NSDate> RFRefreshHeader::lastUpdatedTime() const {
    Value stored = NSUserDefaults::standardUserDefaults()->objectForKey(lastUpdatedTimeKey_);
    if (!stored.isDate()) return std::nullopt;
    return stored.asDate();
}

// A height of 54 with a value of 10 places the header at y -64.
void RFRefreshHeader::setIgnoredScrollViewContentInsetTop(double value) {
    ignoredInsetTop_ = value;
    rf_setY(*this, -rf_h(*this) - ignoredInsetTop_);
}

RFRefreshComponent& RFRefreshHeader::linkTo(UIScrollView& scrollView) {
    rf_setHeader(scrollView, std::static_pointer_cast<RFRefreshHeader>(shared_from_this()));
    return *this;
}

void RFRefreshHeader::prepare() {
    RFRefreshComponent::prepare();
    lastUpdatedTimeKey_ = RFRefreshHeaderLastUpdatedTimeKey;
    rf_setH(*this, RFRefreshHeaderHeight);
}

void RFRefreshHeader::placeSubviews() {
    RFRefreshComponent::placeSubviews();
    rf_setY(*this, -rf_h(*this) - ignoredInsetTop_);
}

void RFRefreshHeader::scrollViewContentOffsetDidChange(const Value& change) {
    RFRefreshComponent::scrollViewContentOffsetDidChange(change);
    UIScrollView* scroll = scrollViewWhileTelling();
    if (!scroll) return;
    // While refreshing, only the inset is kept up to date; the percent and state stay as they are.
    if (state_ == RFRefreshStateRefreshing) {
        resetInset();
        return;
    }
    // The inset is re-read on every change so that insets the owner changes are counted.
    setScrollViewOriginalInset(rf_inset(*scroll));
    double offsetY = rf_offsetY(*scroll);
    // With a top inset of 64 and a height of 54, the header shows from -64 and the threshold is
    // -118. An offset of -91 gives a percent of 0.5, and dragging below -118 moves to Pulling.
    double happenOffsetY = -scrollViewOriginalInset().top;
    if (offsetY > happenOffsetY) return;
    double height = rf_h(*this);
    double percent = (happenOffsetY - offsetY) / height;
    double threshold = happenOffsetY - height;
    if (scroll->isDragging()) {
        setPullingPercent(percent);
        if (state_ == RFRefreshStateIdle && offsetY < threshold)
            setState(RFRefreshStatePulling);
        else if (state_ == RFRefreshStatePulling && offsetY >= threshold)
            setState(RFRefreshStateIdle);
    } else if (state_ == RFRefreshStatePulling) {
        beginRefreshing();
    } else if (percent < 1) {
        setPullingPercent(percent);
    }
}

void RFRefreshHeader::resetInset() {
    auto scroll = scrollView();
    if (!scroll) return;
    // Before version 11, a header without a window leaves the inset alone.
    if (!UIKitIsAvailable(11) && !window()) return;
    double baseTop = scrollViewOriginalInset().top;
    // The inset follows the pull, clamped between the base and the base plus the height. With base
    // 64, height 54 and offset -100 the inset is 100, and insetTDelta_ is -36. An offset of -200
    // gives 118.
    double insetT = std::max(-rf_offsetY(*scroll), baseTop);
    insetT = std::min(insetT, rf_h(*this) + baseTop);
    insetTDelta_ = baseTop - insetT;
    if (rf_insetT(*scroll) != insetT) rf_setInsetT(*scroll, insetT);
}

// Repeated states are ignored. Only entering Refreshing, or going from Refreshing to Idle, starts
// an animation.
void RFRefreshHeader::setState(RFRefreshState state) {
    RFRefreshState old = state_;
    if (state == old) return;
    RFRefreshComponent::setState(state);
    if (state == RFRefreshStateRefreshing)
        runRefreshingAction();
    else if (state == RFRefreshStateIdle && old == RFRefreshStateRefreshing)
        runEndingAction();
}

std::shared_ptr<CAAnimationDelegate> RFRefreshHeader::selfAsDelegate() {
    // The aliasing pointer shares ownership with the control, so an animation holding it as
    // delegate keeps the header alive until it ends.
    return std::shared_ptr<CAAnimationDelegate>(shared_from_this(), static_cast<CAAnimationDelegate*>(this));
}

namespace {
bool panCancelled(const UIScrollView& scroll) {
    auto pan = scroll.panGestureRecognizer();
    return pan && pan->state() == UIGestureRecognizerStateCancelled;
}

// The animation is kept on completion and fills both ends, so the layer keeps its final bounds
// until animationDidStop removes it. The stored identity tells the two animations apart.
std::shared_ptr<CABasicAnimation> boundsAnimation(const char* identity, double duration) {
    auto animation = CABasicAnimation::animationWithKeyPath("bounds");
    animation->duration = duration;
    animation->removedOnCompletion = false;
    animation->fillMode = kCAFillModeBoth;
    animation->timingFunction = CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut);
    animation->setValue(Value(identity), "identity");
    return animation;
}
}  // namespace

// Without a scroll view (it went away, or there never was one) the inset and offset changes
// have nothing to act on, but the owner's callbacks still come at the end of the animation.
void RFRefreshHeader::runRefreshingAction() {
    auto scroll = scrollView();
    std::weak_ptr<RFRefreshComponent> weak = weakSelf();
    // The inset that shows the whole header: a base of 64 plus a height of 54 gives 118, with the
    // offset at -118.
    double top = scrollViewOriginalInset().top + rf_h(*this);
    if (!layerVariant_ || !scroll) {
        std::weak_ptr<UIScrollView> weakScroll = scroll;
        UIView::animateWithDuration(
            fastAnimationDuration(),
            [weakScroll, top] {
                auto s = weakScroll.lock();
                // A cancelled pan leaves the inset and offset untouched, but the completion still
                // calls back.
                if (!s || panCancelled(*s)) return;
                rf_setInsetT(*s, top);
                CGPoint offset = s->contentOffset();
                s->setContentOffset(CGPointMake(offset.x, -top));
            },
            [weak](bool) {
                if (auto self = weak.lock()) self->executeRefreshingCallback();
            });
        return;
    }
    // On the layer path a cancelled pan skips the animation and calls back at once.
    if (panCancelled(*scroll)) {
        executeRefreshingCallback();
        return;
    }
    // The scroll view stays untouchable during the bounds animation; animationDidStop enables it
    // again.
    scroll->setUserInteractionEnabled(false);
    auto animation = boundsAnimation(kRefreshingBoundsKey, fastAnimationDuration());
    CGRect from = scroll->bounds(), to = from;
    to.origin.y = -top;
    animation->fromValue = Value(from);
    animation->toValue = Value(to);
    animation->delegate = selfAsDelegate();
    scroll->layer()->addAnimation(animation, kRefreshingBoundsKey);
}

void RFRefreshHeader::runEndingAction() {
    auto defaults = NSUserDefaults::standardUserDefaults();
    // The end time is recorded before animating, so lastUpdatedTime already reports this refresh.
    defaults->setObject(Value(NSDate::date()), lastUpdatedTimeKey_);
    (void)defaults->synchronize();
    auto scroll = scrollView();
    std::weak_ptr<RFRefreshComponent> weak = weakSelf();
    if (!layerVariant_ || !scroll) {
        std::weak_ptr<UIScrollView> weakScroll = scroll;
        // Copied now so the block uses the delta computed by resetInset before the refresh ended.
        double delta = insetTDelta_;
        UIView::animateWithDuration(
            slowAnimationDuration(),
            [weak, weakScroll, delta] {
                auto self = weak.lock();
                if (auto s = weakScroll.lock()) rf_setInsetT(*s, rf_insetT(*s) + delta);
                if (!self) return;
                if (self->endRefreshingAnimationBeginAction()) self->endRefreshingAnimationBeginAction()();
                if (self->automaticallyChangeAlpha()) self->setAlpha(0.0);
            },
            [weak](bool) {
                auto self = weak.lock();
                if (!self) return;
                self->setPullingPercent(0.0);
                if (self->endRefreshingCompletionBlock()) self->endRefreshingCompletionBlock()();
            });
        return;
    }
    double previousAlpha = alpha();
    // The inset returns to its base at once. The bounds animation starts from bounds shifted by
    // the same delta, so the content is seen to slide back.
    rf_setInsetT(*scroll, rf_insetT(*scroll) + insetTDelta_);
    scroll->setUserInteractionEnabled(false);
    auto animation = boundsAnimation(kRefreshing2IdleBoundsKey, slowAnimationDuration());
    CGRect from = scroll->bounds();
    from.origin.y += insetTDelta_;
    animation->fromValue = Value(from);
    animation->delegate = selfAsDelegate();
    scroll->layer()->addAnimation(animation, kRefreshing2IdleBoundsKey);
    if (endRefreshingAnimationBeginAction()) endRefreshingAnimationBeginAction()();
    if (automaticallyChangeAlpha()) {
        auto fade = CABasicAnimation::animationWithKeyPath("opacity");
        fade->fromValue = Value(previousAlpha);
        fade->toValue = Value(0.0);
        fade->duration = slowAnimationDuration();
        fade->timingFunction = CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionEaseInEaseOut);
        layer()->addAnimation(fade, kRefreshing2IdleOpacityKey);
        setAlpha(0.0);
    }
}

// An animation with another identity, or none, only triggers the cleanup at the end. Both
// animations are removed if still present, because neither removes itself on completion.
void RFRefreshHeader::animationDidStop(CAAnimation* animation, bool) {
    auto scroll = scrollView();
    std::string identity = animation ? animation->valueForKey("identity").stringValue() : std::string();
    if (identity == kRefreshing2IdleBoundsKey) {
        setPullingPercent(0.0);
        if (scroll) scroll->setUserInteractionEnabled(true);
        if (endRefreshingCompletionBlock()) endRefreshingCompletionBlock()();
    } else if (identity == kRefreshingBoundsKey) {
        // The inset and offset are pinned only if the refresh has not already ended.
        if (state_ != RFRefreshStateIdle && scroll) {
            double top = scrollViewOriginalInset().top + rf_h(*this);
            rf_setInsetT(*scroll, top);
            rf_setOffsetY(*scroll, -top);
        }
        if (scroll) scroll->setUserInteractionEnabled(true);
        executeRefreshingCallback();
    }
    if (scroll) {
        if (scroll->layer()->animationForKey(kRefreshingBoundsKey)) scroll->layer()->removeAnimationForKey(kRefreshingBoundsKey);
        if (scroll->layer()->animationForKey(kRefreshing2IdleBoundsKey))
            scroll->layer()->removeAnimationForKey(kRefreshing2IdleBoundsKey);
    }
}
